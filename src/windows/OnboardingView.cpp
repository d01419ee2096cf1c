#include "windows/OnboardingView.h"

#include "triggers/ShortcutRoute.h"
#include "windows/AccessibleComboBox.h"
#include "windows/MergedAccessibleElement.h"
#include "windows/ShortcutRouteView.h"
#include "windows/FormCard.h"
#include "windows/StatusLine.h"
#include "windows/Symbols.h"
#include "windows/WindowStyle.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace lexiward {

namespace {

constexpr int kMargin = 40;
constexpr int kStackSpacing = 26;
constexpr int kCardRadius = 14;
constexpr int kCardInset = 18;
constexpr int kIconSize = 52;
constexpr int kLargeButtonHeight = 34;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    WindowStyle::makeCaption(label, true);
    return label;
}

QVBoxLayout* cardLayout(FormCard* card, int spacing)
{
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    layout->setSpacing(spacing);
    return layout;
}

// Large control size; prominent buttons fill with the accent colour while enabled.
void makeLarge(QPushButton* button, bool prominent)
{
    button->setMinimumHeight(kLargeButtonHeight);
    button->setMinimumWidth(120);
    button->setFont(WindowStyle::scaledFont(button, 1.08, prominent ? QFont::DemiBold : QFont::Normal));
    if (prominent) {
        QPalette palette = button->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
            palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
        }
        button->setPalette(palette);
    }
}

QString buttonTitle(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

}  // namespace

OnboardingView::OnboardingView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    AccessibleComboBox::install();
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kStackSpacing);
    buildHeader(layout);
    buildAccessibilityStep(layout);
    buildProviderStep(layout);
    layout->addStretch(1);

    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &OnboardingView::pressDefault);
    }
    for (auto signal : {&AppState::onboardingStateChanged, &AppState::selectedProviderChanged,
                        &AppState::modelNameChanged, &AppState::apiKeyChanged,
                        &AppState::isTestingProviderConnectionChanged, &AppState::providerStatusMessageChanged,
                        &AppState::providerConnectionStateChanged, &AppState::localServerAddressChanged}) {
        connect(&m_state, signal, this, &OnboardingView::refresh);
    }
    refresh();
}

QSize OnboardingView::sizeHint() const
{
    // Wrapped texts make the height depend on the width, which is fixed.
    return {kWidth, layout()->totalHeightForWidth(kWidth)};
}

void OnboardingView::buildHeader(QVBoxLayout* layout)
{
    m_c.icon = new QLabel(this);
    m_c.icon->setPixmap(Symbols::pixmap(Symbols::Symbol::textBadgeCheckmark, WindowStyle::accent(this), kIconSize,
                                        devicePixelRatioF()));
    m_c.icon->setAlignment(Qt::AlignCenter);
    m_c.icon->setAccessibleName(QString());
    layout->addWidget(m_c.icon);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    // Labels have their own accessible kind, so the heading is the title's holder.
    auto* heading = new QWidget(this);
    auto* headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    m_c.title = new QLabel(QStringLiteral("Welcome to Lexiward"), heading);
    m_c.title->setFont(WindowStyle::scaledFont(m_c.title, 2.0, QFont::Bold));
    m_c.title->setAlignment(Qt::AlignCenter);
    headingLayout->addWidget(m_c.title);
    MergedAccessibleElement::mark(heading, QAccessible::Heading);
    heading->setAccessibleName(m_c.title->text());
    header->addWidget(heading);
    m_c.subtitle = new QLabel(
        QStringLiteral("Select text in your editor or chat app, press Control\u2013Alt\u2013Space, and choose a "
                       "clearer rewrite."),
        this);
    m_c.subtitle->setWordWrap(true);
    m_c.subtitle->setAlignment(Qt::AlignCenter);
    WindowStyle::makeSecondary(m_c.subtitle);
    header->addWidget(m_c.subtitle);
    layout->addLayout(header);
}

void OnboardingView::buildAccessibilityStep(QVBoxLayout* layout)
{
    m_c.accessibilityStep = new QWidget(this);
    auto* step = new QVBoxLayout(m_c.accessibilityStep);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(kStackSpacing);

    auto* card = new FormCard(kCardRadius, m_c.accessibilityStep);
    card->setAccessibleName(QStringLiteral("Accessibility"));  // a screen reader says the grouping's name
    auto* cardColumn = cardLayout(card, 14);
    m_c.permissionRow = new QWidget(card);
    auto* row = new QHBoxLayout(m_c.permissionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_permissionSymbol = new QLabel(m_c.permissionRow);
    m_permissionSymbol->setFixedSize(28, 28);
    row->addWidget(m_permissionSymbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Accessibility Access"), m_c.permissionRow);
    title->setFont(WindowStyle::scaledFont(title, 1.0, QFont::DemiBold));
    texts->addWidget(title);
    m_c.permissionDetail = caption({}, m_c.permissionRow);
    texts->addWidget(m_c.permissionDetail);
    row->addLayout(texts, 1);
    // One element for screen readers: the title, its detail, and Granted or Required as the value.
    MergedAccessibleElement::mark(m_c.permissionRow, QAccessible::StaticText);
    m_c.permissionRow->setAccessibleName(QStringLiteral("Accessibility Access"));
    cardColumn->addWidget(m_c.permissionRow);

    m_c.permissionActions = new QWidget(card);
    auto* actions = new QHBoxLayout(m_c.permissionActions);
    actions->setContentsMargins(0, 0, 0, 0);
    m_c.turnOnAccessibility = new QPushButton(QStringLiteral("Turn On Accessibility"), m_c.permissionActions);
    m_c.turnOnAccessibility->setAccessibleDescription(QStringLiteral("Turns on the desktop accessibility bus"));
    makeLarge(m_c.turnOnAccessibility, true);
    m_c.turnOnAccessibility->setMinimumHeight(0);
    actions->addWidget(m_c.turnOnAccessibility);
    actions->addWidget(caption(QStringLiteral("The status updates automatically after permission is granted."),
                               m_c.permissionActions),
                       1);
    cardColumn->addWidget(m_c.permissionActions);
    connect(m_c.turnOnAccessibility, &QPushButton::clicked, this, [this] { m_state.openAccessibilitySettings(); });
    step->addWidget(card);

    // Outside an X11 session the shortcut depends on the desktop: say what it needs, once.
    auto* shortcutCard = new FormCard(kCardRadius, m_c.accessibilityStep);
    m_c.shortcutCard = shortcutCard;
    shortcutCard->setAccessibleName(QStringLiteral("Keyboard Shortcut"));
    auto* shortcutColumn = cardLayout(shortcutCard, 8);
    auto* shortcutTitle = new QLabel(QStringLiteral("Keyboard Shortcut"), shortcutCard);
    shortcutTitle->setFont(WindowStyle::scaledFont(shortcutTitle, 1.0, QFont::DemiBold));
    shortcutColumn->addWidget(shortcutTitle);
    m_c.shortcutRoute = new ShortcutRouteView(ShortcutRoute::shared(), m_state, shortcutCard);
    shortcutColumn->addWidget(m_c.shortcutRoute);
    shortcutCard->setVisible(ShortcutRoute::shared().kind() != ShortcutRoute::Kind::x11Grab);
    connect(&ShortcutRoute::shared(), &ShortcutRoute::changed, this, [this] { relayout(); });
    step->addWidget(shortcutCard);

    m_c.continueToProvider = new QPushButton(QStringLiteral("Continue"), m_c.accessibilityStep);
    makeLarge(m_c.continueToProvider, true);
    m_c.continueToProvider->setDefault(true);
    step->addWidget(m_c.continueToProvider, 0, Qt::AlignHCenter);
    connect(m_c.continueToProvider, &QPushButton::clicked, this, [this] {
        if (m_state.selectedProvider() == LLMProvider::demo) {
            m_state.setSelectedProvider(LLMProvider::openAI);
        }
        m_state.setOnboardingState(OnboardingState::providerMissing);
    });
    layout->addWidget(m_c.accessibilityStep);
}

void OnboardingView::buildProviderStep(QVBoxLayout* layout)
{
    m_c.providerStep = new QWidget(this);
    auto* step = new QVBoxLayout(m_c.providerStep);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(20);

    auto* heading = new FormCard(kCardRadius, m_c.providerStep);
    m_c.headingCard = heading;
    auto* headingColumn = cardLayout(heading, 14);
    auto* headingTitle = new QLabel(QStringLiteral("Connect a Provider"), heading);
    headingTitle->setFont(WindowStyle::scaledFont(headingTitle, 1.0, QFont::DemiBold));
    headingColumn->addWidget(headingTitle);
    const QString headingText = QStringLiteral(
        "Add a real AI provider now, or skip and start with the on-device demo \u2014 you can change this anytime "
        "from the tray menu.");
    headingColumn->addWidget(caption(headingText, heading));
    MergedAccessibleElement::mark(heading, QAccessible::Heading);
    heading->setAccessibleName(QStringLiteral("Connect a Provider"));
    heading->setAccessibleDescription(headingText);
    step->addWidget(heading);

    auto* setup = new FormCard(kCardRadius, m_c.providerStep);
    setup->setAccessibleName(QStringLiteral("Rewrite Provider"));
    auto* column = cardLayout(setup, 12);
    m_c.provider = new QComboBox(setup);
    for (LLMProvider provider : LLMProvider::onboardingCases) {
        m_c.provider->addItem(provider.displayName(), provider.rawValue());
    }
    m_c.provider->setPlaceholderText(QStringLiteral("Choose a provider"));
    m_c.provider->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // On Linux a combo box is heard by its value and named by its label, so the picker keeps a
    // visible label, heard as "Rewrite provider".
    auto* providerLabel = new QLabel(QStringLiteral("Provider"), setup);
    providerLabel->setMinimumWidth(QFontMetrics(providerLabel->font()).horizontalAdvance(QStringLiteral("API Key")));
    providerLabel->setAccessibleName(QStringLiteral("Rewrite provider"));
    providerLabel->setBuddy(m_c.provider);
    auto* providerRow = new QHBoxLayout;
    providerRow->addWidget(providerLabel);
    providerRow->addWidget(m_c.provider);
    providerRow->addStretch(1);
    column->addLayout(providerRow);
    connect(m_c.provider, &QComboBox::activated, this, [this](int index) {
        m_state.setSelectedProvider(LLMProvider::onboardingCases.at(size_t(index)));
    });

    // The local provider's server address, the usual local ones offered.
    m_c.serverRow = new QWidget(setup);
    auto* serverRow = new QHBoxLayout(m_c.serverRow);
    serverRow->setContentsMargins(0, 0, 0, 0);
    auto* serverLabel = new QLabel(QStringLiteral("Server"), m_c.serverRow);
    serverLabel->setMinimumWidth(providerLabel->sizeHint().width());
    m_c.serverAddress = new QComboBox(m_c.serverRow);
    m_c.serverAddress->setEditable(true);
    m_c.serverAddress->setInsertPolicy(QComboBox::NoInsert);
    for (const local::KnownServer& known : local::kKnownServers) {
        m_c.serverAddress->addItem(QString::fromLatin1(known.address));
        m_c.serverAddress->setItemData(m_c.serverAddress->count() - 1, QString::fromLatin1(known.name), Qt::ToolTipRole);
    }
    m_c.serverAddress->setAccessibleName(QStringLiteral("Server address"));
    serverLabel->setBuddy(m_c.serverAddress);
    serverRow->addWidget(serverLabel);
    serverRow->addWidget(m_c.serverAddress, 1);
    column->addWidget(m_c.serverRow);
    connect(m_c.serverAddress->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setLocalServerAddress(text); });
    connect(m_c.serverAddress, &QComboBox::activated, this,
            [this](int index) { m_state.setLocalServerAddress(m_c.serverAddress->itemText(index)); });
    m_c.serverStatus = new StatusLine(true, setup);
    column->addWidget(m_c.serverStatus);

    auto* modelRow = new QHBoxLayout;
    m_c.model = new QLineEdit(setup);
    m_c.model->setPlaceholderText(QStringLiteral("Model"));
    m_c.model->setAccessibleName(QStringLiteral("Model"));
    m_c.modelDefault = new QPushButton(QStringLiteral("Default"), setup);
    m_c.modelDefault->setAccessibleDescription(QStringLiteral("Use the provider's default model"));
    modelRow->addWidget(m_c.model, 1);
    modelRow->addWidget(m_c.modelDefault);
    column->addLayout(modelRow);
    connect(m_c.model, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setModelName(text); });
    connect(m_c.modelDefault, &QPushButton::clicked, this, [this] { m_state.resetModelToDefault(); });

    auto* keyRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(QStringLiteral("API Key"), setup);
    keyLabel->setMinimumWidth(providerLabel->sizeHint().width());
    m_c.apiKey = new QLineEdit(setup);
    m_c.apiKey->setEchoMode(QLineEdit::Password);
    m_c.apiKey->setAccessibleDescription(QStringLiteral("Secure field. Value is not spoken."));
    keyLabel->setBuddy(m_c.apiKey);
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(m_c.apiKey, 1);
    column->addLayout(keyRow);
    connect(m_c.apiKey, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setApiKey(text); });

    m_c.saveAndTest = new QPushButton(setup);
    m_c.saveAndTest->setDefault(true);
    column->addWidget(m_c.saveAndTest, 0, Qt::AlignLeft);
    connect(m_c.saveAndTest, &QPushButton::clicked, this, [this] { m_state.saveAPIKey(true); });

    m_c.providerStatus = new StatusLine(true, setup);
    column->addWidget(m_c.providerStatus);
    m_c.privacy = caption({}, setup);
    column->addWidget(m_c.privacy);
    step->addWidget(setup);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_c.skip = new QPushButton(QStringLiteral("Skip \u2014 Use Demo Mode"), m_c.providerStep);
    m_c.skip->setAccessibleName(QStringLiteral("Skip provider setup and start using Lexiward in Demo mode"));
    makeLarge(m_c.skip, false);
    buttons->addWidget(m_c.skip);
    m_c.finish = new QPushButton(QStringLiteral("Continue"), m_c.providerStep);
    makeLarge(m_c.finish, true);
    buttons->addWidget(m_c.finish);
    buttons->addStretch(1);
    step->addLayout(buttons);
    connect(m_c.skip, &QPushButton::clicked, this, [this] {
        m_state.setSelectedProvider(LLMProvider::demo);
        m_state.setOnboardingState(OnboardingState::ready);
    });
    connect(m_c.finish, &QPushButton::clicked, this, [this] { m_state.setOnboardingState(OnboardingState::ready); });
    layout->addWidget(m_c.providerStep);
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        m_state.checkAccessibility(false);  // fresh status without the desktop's prompt
    }
}

OnboardingView::Step OnboardingView::currentStep() const
{
    switch (m_state.onboardingState()) {
    case OnboardingState::accessibilityMissing:
    case OnboardingState::accessibilityGranted: return Step::accessibility;
    case OnboardingState::providerMissing:
    case OnboardingState::providerConnected: return Step::provider;
    case OnboardingState::ready: break;
    }
    return Step::none;
}

void OnboardingView::refresh()
{
    const Step step = currentStep();
    m_c.accessibilityStep->setVisible(step == Step::accessibility);
    m_c.providerStep->setVisible(step == Step::provider);
    if (step == Step::accessibility) {
        refreshAccessibilityStep();
    } else if (step == Step::provider) {
        refreshProviderStep();
    }
    // Only moving on from the permission step is animated.
    if (m_shownStep == Step::accessibility && step == Step::provider) {
        fadeIn(m_c.providerStep);
    }
    m_shownStep = step;
    relayout();
}

void OnboardingView::relayout()
{
    // Parts were shown or hidden deep inside the cards: redo the layouts from the innermost out
    // now, so the size this view asks for is right at once rather than after several rounds of
    // layout requests (a host that takes the content's size would otherwise squeeze it first).
    ensurePolished();  // hidden parts too: their size depends on the style
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    for (auto it = widgets.crbegin(); it != widgets.crend(); ++it) {
        if (QLayout* inner = (*it)->layout()) {
            inner->activate();
        }
    }
    updateGeometry();
    if (isWindow()) {
        resize(sizeHint());  // shown on its own: the window follows the step's height
    }
}

void OnboardingView::refreshAccessibilityStep()
{
    const bool granted = m_state.onboardingState() == OnboardingState::accessibilityGranted;
    m_permissionSymbol->setPixmap(
        granted ? Symbols::pixmap(Symbols::Symbol::checkmarkCircleFill, WindowStyle::kGreen, 28, devicePixelRatioF())
                : Symbols::pixmap(Symbols::Symbol::handRaisedFill, WindowStyle::kOrange, 28, devicePixelRatioF()));
    const QString detail = granted ? QStringLiteral("Granted \u2014 Lexiward is ready to read selections.")
                                   : QStringLiteral("Required to read and replace only the text you select.");
    m_c.permissionDetail->setText(detail);
    m_c.permissionRow->setAccessibleDescription(detail);
    MergedAccessibleElement::setValue(m_c.permissionRow, granted ? QStringLiteral("Granted") : QStringLiteral("Required"));
    m_c.permissionActions->setVisible(!granted);
    m_c.continueToProvider->setEnabled(granted);
    m_c.continueToProvider->setAccessibleName(granted ? QStringLiteral("Continue to provider setup")
                                                      : QStringLiteral("Accessibility access required to continue"));
}

void OnboardingView::refreshProviderStep()
{
    const LLMProvider provider = m_state.selectedProvider();
    // The demo is not offered here (Skip chooses it): the picker then shows its placeholder.
    m_c.provider->setCurrentIndex(m_c.provider->findData(provider.rawValue()));
    if (m_c.model->text() != m_state.modelName()) {
        m_c.model->setText(m_state.modelName());
    }
    if (m_c.apiKey->text() != m_state.apiKey()) {
        m_c.apiKey->setText(m_state.apiKey());
    }
    m_c.apiKey->setPlaceholderText(provider.apiKeyPlaceholder());
    m_c.apiKey->setAccessibleName(provider.displayName() + QStringLiteral(" API key"));

    const bool testing = m_state.isTestingProviderConnection();
    m_c.saveAndTest->setText(testing ? QStringLiteral("Testing\u2026") : buttonTitle(QStringLiteral("Save & Test Connection")));
    m_c.saveAndTest->setAccessibleName(QStringLiteral("Save and test the %1 connection").arg(provider.displayName()));
    // A local server rarely wants a key: ready is enough there.
    m_c.saveAndTest->setEnabled((!m_state.rewriteAPIKey().isEmpty() || provider.isLocal()) &&
                                !m_state.providerConfigurationError() && !testing);

    m_c.serverRow->setVisible(provider.isLocal());
    const local::AddressCheck check = m_state.localAddressCheck();
    m_c.serverStatus->setVisible(provider.isLocal() && check.kind != local::AddressCheck::usable);
    m_c.serverStatus->set(Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange, check.message,
                          WindowStyle::kOrange);
    if (provider.isLocal() && m_c.serverAddress->currentText() != m_state.localServerAddress()) {
        m_c.serverAddress->setEditText(m_state.localServerAddress());
    }

    const QString& message = m_state.providerStatusMessage();
    m_c.providerStatus->setVisible(!message.isEmpty());
    m_c.providerStatus->setConnectionStatus(message, m_state.providerConnectionState());
    m_c.privacy->setText(m_state.privacyDescription());

    m_c.finish->setVisible(m_state.onboardingState() == OnboardingState::providerConnected);
    m_c.finish->setAccessibleName(
        QStringLiteral("Continue and start using Lexiward with %1").arg(provider.displayName()));
}

void OnboardingView::fadeIn(QWidget* step)
{
    if (m_fade) {
        m_fade->stop();  // deletes it; the new fade takes over the step
    }
    auto* effect = new QGraphicsOpacityEffect(step);
    effect->setOpacity(0.0);
    step->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(int(kStepFade.count()));
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QPropertyAnimation::finished, this, [this, step] {
        step->setGraphicsEffect(nullptr);  // drawing through the effect is slower and blurs nothing
        m_fade = nullptr;
    });
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QPushButton* OnboardingView::defaultButton() const
{
    QPushButton* button = nullptr;
    switch (currentStep()) {
    case Step::accessibility: button = m_c.continueToProvider; break;
    case Step::provider: button = m_c.saveAndTest; break;
    case Step::none: break;
    }
    return button && button->isVisibleTo(this) && button->isEnabled() ? button : nullptr;
}

void OnboardingView::pressDefault()
{
    if (QPushButton* button = defaultButton()) {
        button->click();
    }
}

}  // namespace lexiward
