# The settings and onboarding windows, rendered offscreen; pictures go to build/artifacts.
add_lexiward_test(NAME tst_settingsview SOURCES gui/tst_settingsview.cpp LIBS lexiward_windows_view LABELS gui)
target_compile_definitions(tst_settingsview PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_lexiward_test(NAME tst_onboardingview SOURCES gui/tst_onboardingview.cpp LIBS lexiward_windows_view LABELS gui)
target_compile_definitions(tst_onboardingview PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_lexiward_test(NAME tst_windowparts SOURCES gui/tst_windowparts.cpp LIBS lexiward_windows_view LABELS gui)
target_compile_definitions(tst_windowparts PRIVATE LEXIWARD_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
