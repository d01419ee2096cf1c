// The five sections of the settings view: their controls and what each control does.
#include "windows/SettingsView.h"

#include "selection/AppCapabilityManager.h"
#include "selection/NearbyText.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "triggers/ShortcutRoute.h"
#include "windows/FormCard.h"
#include "windows/ShortcutRouteView.h"
#include "windows/StatusLine.h"
#include "windows/WindowStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace lexiward {

namespace {

constexpr int kCardRadius = 10;
constexpr int kCardPadding = 12;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    WindowStyle::makeCaption(label, true);
    return label;
}

QFormLayout* formLayout()
{
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return form;
}

QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets, bool stretch = true, int spacing = 6)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    if (stretch) {
        layout->addStretch(1);
    }
    return holder;
}

}  // namespace

QVBoxLayout* SettingsView::addSection(QVBoxLayout* content, const QString& title)
{
    auto* heading = new QLabel(title, this);
    heading->setFont(WindowStyle::scaledFont(heading, 1.0, QFont::DemiBold));
    heading->setContentsMargins(4, content->count() == 0 ? 0 : 10, 0, 2);
    content->addWidget(heading);
    auto* card = new FormCard(kCardRadius, this);
    card->setAccessibleName(title);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(8);
    content->addWidget(card);
    return layout;
}

void SettingsView::buildProvider(QVBoxLayout* content)
{
    QVBoxLayout* section = addSection(content, QStringLiteral("Rewrite Provider"));
    QWidget* card = section->parentWidget();

    auto* top = formLayout();
    m_c.provider = new QComboBox(card);
    for (LLMProvider provider : LLMProvider::allCases) {
        m_c.provider->addItem(provider.displayName(), provider.rawValue());
    }
    // On Linux a combo box is heard by its value and named by the label of its row.
    m_c.provider->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_c.provider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    top->addRow(QStringLiteral("Provider"), m_c.provider);
    section->addLayout(top);
    connect(m_c.provider, &QComboBox::activated, this, [this](int index) {
        m_state.setSelectedProvider(LLMProvider::allCases.at(size_t(index)));
    });

    // The demo: a ready line and its privacy sentence only.
    m_c.demoPart = new QWidget(card);
    auto* demo = new QVBoxLayout(m_c.demoPart);
    demo->setContentsMargins(0, 0, 0, 0);
    m_c.demoReady = new StatusLine(false, m_c.demoPart);
    m_c.demoReady->set(Symbols::Symbol::checkmarkCircleFill, WindowStyle::kGreen,
                       QStringLiteral("Ready \u2014 no API key required"), WindowStyle::kGreen);
    demo->addWidget(m_c.demoReady);
    m_c.demoPrivacy = caption({}, m_c.demoPart);
    demo->addWidget(m_c.demoPrivacy);
    section->addWidget(m_c.demoPart);

    // A remote provider: model, key, the key buttons and the status lines.
    m_c.remotePart = new QWidget(card);
    auto* remote = new QVBoxLayout(m_c.remotePart);
    remote->setContentsMargins(0, 0, 0, 0);
    remote->setSpacing(8);
    auto* form = formLayout();
    m_remoteForm = form;
    // The local provider's server: any address, the usual local ones offered.
    m_c.serverAddress = new QComboBox(m_c.remotePart);
    m_c.serverAddress->setEditable(true);
    m_c.serverAddress->setInsertPolicy(QComboBox::NoInsert);
    for (const local::KnownServer& known : local::kKnownServers) {
        m_c.serverAddress->addItem(QString::fromLatin1(known.address));
        m_c.serverAddress->setItemData(m_c.serverAddress->count() - 1, QString::fromLatin1(known.name),
                                       Qt::ToolTipRole);
    }
    m_c.serverAddress->setAccessibleName(QStringLiteral("Server address"));
    m_c.serverAddress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    form->addRow(QStringLiteral("Server"), m_c.serverAddress);
    connect(m_c.serverAddress->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setLocalServerAddress(text); });
    connect(m_c.serverAddress, &QComboBox::activated, this, [this](int index) {
        m_state.setLocalServerAddress(m_c.serverAddress->itemText(index));
        m_state.refreshLocalModels();
    });
    connect(m_c.serverAddress->lineEdit(), &QLineEdit::editingFinished, this, [this] { m_state.refreshLocalModels(); });

    m_c.model = new QLineEdit(m_c.remotePart);
    m_c.model->setAccessibleName(QStringLiteral("Model"));
    m_c.localModel = new QComboBox(m_c.remotePart);
    m_c.localModel->setEditable(true);  // a name the list does not show can be typed
    m_c.localModel->setInsertPolicy(QComboBox::NoInsert);
    m_c.localModel->setAccessibleName(QStringLiteral("Model"));
    m_c.localModel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_c.localModel->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setModelName(text); });
    connect(m_c.localModel, &QComboBox::activated, this,
            [this](int index) { m_state.setModelName(m_c.localModel->itemText(index)); });
    m_c.modelDefault = new QPushButton(QStringLiteral("Default"), m_c.remotePart);
    m_c.modelDefault->setAccessibleDescription(QStringLiteral("Use the provider's default model"));
    auto* modelRow = row(m_c.remotePart, {m_c.model, m_c.localModel, m_c.modelDefault}, false);
    form->addRow(QStringLiteral("Model"), modelRow);
    m_c.apiKey = new QLineEdit(m_c.remotePart);
    m_c.apiKey->setEchoMode(QLineEdit::Password);
    m_c.apiKey->setAccessibleDescription(QStringLiteral("Secure field. Value is not spoken."));
    form->addRow(QStringLiteral("API Key"), m_c.apiKey);
    remote->addLayout(form);

    m_c.serverStatus = new StatusLine(true, m_c.remotePart);
    m_c.allowPlainHttp = new QPushButton(QStringLiteral("Allow Unencrypted\u2026"), m_c.remotePart);
    m_c.allowPlainHttp->setAccessibleName(QStringLiteral("Allow unencrypted http to this server"));
    remote->addWidget(m_c.serverStatus);
    remote->addWidget(row(m_c.remotePart, {m_c.allowPlainHttp}));
    connect(m_c.allowPlainHttp, &QPushButton::clicked, this, [this] {
        const local::AddressCheck check = m_state.localAddressCheck();
        if (check.kind == local::AddressCheck::needsConfirmation && confirmPlainHttp &&
            confirmPlainHttp(check.url.host())) {
            m_state.confirmPlainHttpForLocalServer();
            m_state.refreshLocalModels();
        }
    });
    m_c.localModelsStatus = new StatusLine(true, m_c.remotePart);
    remote->addWidget(m_c.localModelsStatus);
    connect(m_c.model, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setModelName(text); });
    connect(m_c.modelDefault, &QPushButton::clicked, this, [this] { m_state.resetModelToDefault(); });
    connect(m_c.apiKey, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setApiKey(text); });

    m_c.saveKey = new QPushButton(m_c.remotePart);
    m_c.testConnection = new QPushButton(m_c.remotePart);
    m_c.testConnection->setAccessibleName(QStringLiteral("Test Connection"));
    m_c.loadKey = new QPushButton(QStringLiteral("Load Saved Key\u2026"), m_c.remotePart);
    m_c.loadKey->setAccessibleName(QStringLiteral("Load saved API key"));
    m_c.forgetKey = new QPushButton(QStringLiteral("Forget Key\u2026"), m_c.remotePart);
    m_c.forgetKey->setAccessibleName(QStringLiteral("Forget saved API key"));
    QPalette forgetPalette = m_c.forgetKey->palette();
    forgetPalette.setColor(QPalette::ButtonText, QColor(0xc0, 0x1c, 0x28));  // a destructive action
    m_c.forgetKey->setPalette(forgetPalette);
    remote->addWidget(row(m_c.remotePart, {m_c.saveKey, m_c.testConnection, m_c.loadKey, m_c.forgetKey}));
    connect(m_c.saveKey, &QPushButton::clicked, this, [this] { m_state.saveAPIKey(true); });
    connect(m_c.testConnection, &QPushButton::clicked, this, [this] { m_state.testProviderConnection(); });
    connect(m_c.loadKey, &QPushButton::clicked, this, [this] { m_state.loadStoredAPIKey(); });
    connect(m_c.forgetKey, &QPushButton::clicked, this, [this] { m_state.forgetStoredAPIKey(); });

    m_c.keyringLine = new StatusLine(true, m_c.remotePart);
    m_c.keyringLine->set(Symbols::Symbol::lockFill, WindowStyle::secondary(this),
                         QStringLiteral("Stored securely in the keyring \u2014 loads automatically"));
    m_c.keyringLine->setAccessibleName(QStringLiteral("API key stored securely in the keyring"));
    remote->addWidget(m_c.keyringLine);
    m_c.providerStatus = new StatusLine(true, m_c.remotePart);
    remote->addWidget(m_c.providerStatus);
    m_c.remotePrivacy = caption({}, m_c.remotePart);
    remote->addWidget(m_c.remotePrivacy);
    m_c.keyHint = caption({}, m_c.remotePart);
    remote->addWidget(m_c.keyHint);
    section->addWidget(m_c.remotePart);
}

void SettingsView::buildShortcut(QVBoxLayout* content)
{
    QVBoxLayout* section = addSection(content, QStringLiteral("Keyboard Shortcut"));
    QWidget* card = section->parentWidget();
    auto* form = formLayout();

    // Stored masks keep their encoding: Control 4096, Alt 2048, Super 256.
    const auto modifier = [this, card](const QString& name, qint64 bit) {
        auto* box = new QCheckBox(name, card);
        box->setAccessibleName(name + QStringLiteral(" Modifier"));
        connect(box, &QCheckBox::clicked, this, [this, bit](bool on) { setModifier(bit, on); });
        return box;
    };
    m_c.control = modifier(QStringLiteral("Control"), 4096);
    m_c.alt = modifier(QStringLiteral("Alt"), 2048);
    m_c.super = modifier(QStringLiteral("Super"), 256);
    form->addRow(QStringLiteral("Modifiers"), row(card, {m_c.control, m_c.alt, m_c.super}, true, 16));

    m_c.key = new QComboBox(card);
    const std::pair<const char*, qint64> keys[] = {{"Space", 49}, {"Return", 36}, {"R", 15}, {"P", 35}};
    for (const auto& [name, code] : keys) {
        m_c.key->addItem(QString::fromLatin1(name), code);
    }
    m_c.key->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_c.key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addRow(QStringLiteral("Key"), m_c.key);
    connect(m_c.key, &QComboBox::activated, this,
            [this](int index) { m_state.setShortcutKeyCode(m_c.key->itemData(index).toLongLong()); });
    for (const ExtraShortcut which : kExtraShortcuts) {
        buildExtraShortcut(card, form, which, extraShortcutLabel(which));
    }
    section->addLayout(form);

    m_c.applyShortcut = new QPushButton(QStringLiteral("Apply Shortcut"), card);
    m_c.applyShortcut->setAccessibleName(QStringLiteral("Apply Keyboard Shortcut"));
    section->addWidget(row(card, {m_c.applyShortcut}));
    connect(m_c.applyShortcut, &QPushButton::clicked, this, [this] {
        if (m_applyShortcut) {
            m_applyShortcut();
        }
        ShortcutRoute::shared().refreshKeybinding();  // registering may have rewritten it
    });

    m_c.conflict = new StatusLine(true, card);
    m_c.conflict->set(Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange,
                      QStringLiteral("Shortcut unavailable \u2014 pick at least one modifier, and a combination no "
                                     "other app or system feature already uses."),
                      WindowStyle::kOrange);
    section->addWidget(m_c.conflict);
    for (const Controls::ExtraShortcutRow& extra : m_c.extraShortcuts) {
        section->addWidget(extra.conflict);
    }
    m_c.shortcutRoute = new ShortcutRouteView(ShortcutRoute::shared(), m_state, card);
    section->addWidget(m_c.shortcutRoute);
    // GNOME: the other actions' keybindings are written once the rewrite's exists.
    connect(&ShortcutRoute::shared(), &ShortcutRoute::keybindingAdded, this, [this] {
        if (m_applyShortcut && std::any_of(std::begin(kExtraShortcuts), std::end(kExtraShortcuts),
                                           [this](ExtraShortcut which) { return m_state.extraShortcut(which).has_value(); })) {
            m_applyShortcut();
        }
    });
    section->addWidget(
        caption(QStringLiteral("Lexiward locally detects selections, but sends text only after trigger click/hotkey."),
                card));
}

void SettingsView::buildExtraShortcut(QWidget* card, QFormLayout* form, ExtraShortcut which, const QString& label)
{
    // The rewrite's controls again, in one row: the same modifiers and keys, and "None" first.
    Controls::ExtraShortcutRow& extra = m_c.extraShortcuts[int(which)];
    const auto modifier = [this, card, which, &label](const QString& name, qint64 bit) {
        auto* box = new QCheckBox(name, card);
        box->setAccessibleName(label + QLatin1Char(' ') + name + QStringLiteral(" Modifier"));
        connect(box, &QCheckBox::clicked, this, [this, which, bit](bool on) {
            if (std::optional<ShortcutKeys> keys = m_state.extraShortcut(which)) {
                keys->modifiers = on ? (keys->modifiers | bit) : (keys->modifiers & ~bit);
                m_state.setExtraShortcut(which, keys);
            }
        });
        return box;
    };
    extra.control = modifier(QStringLiteral("Ctrl"), 4096);
    extra.alt = modifier(QStringLiteral("Alt"), 2048);
    extra.super = modifier(QStringLiteral("Super"), 256);
    extra.key = new QComboBox(card);
    extra.key->addItem(QStringLiteral("None"), qint64(0));
    for (int i = 0; i < m_c.key->count(); ++i) {
        extra.key->addItem(m_c.key->itemText(i), m_c.key->itemData(i));
    }
    extra.key->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    extra.key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(extra.key, &QComboBox::activated, this, [this, which](int index) {
        const qint64 keyCode = m_c.extraShortcuts[int(which)].key->itemData(index).toLongLong();
        if (keyCode == 0) {
            m_state.setExtraShortcut(which, std::nullopt);
            return;
        }
        const std::optional<ShortcutKeys> keys = m_state.extraShortcut(which);
        // A first key comes with Control and Alt, as the rewrite's default does.
        m_state.setExtraShortcut(which, ShortcutKeys{keyCode, keys ? keys->modifiers : AppState::kDefaultShortcutModifiers});
    });
    // A screen reader names the key's list by the row's label, a sibling of it in the card.
    auto* rowLabel = new QLabel(label, card);
    rowLabel->setBuddy(extra.key);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    for (QWidget* widget : {static_cast<QWidget*>(extra.control), static_cast<QWidget*>(extra.alt),
                            static_cast<QWidget*>(extra.super), static_cast<QWidget*>(extra.key)}) {
        controls->addWidget(widget);
    }
    controls->addStretch(1);
    form->addRow(rowLabel, controls);
    extra.conflict = new StatusLine(true, card);
    extra.conflict->hide();
}

void SettingsView::buildGeneral(QVBoxLayout* content)
{
    QVBoxLayout* section = addSection(content, QStringLiteral("General"));
    QWidget* card = section->parentWidget();

    m_c.openAtLogin = new QCheckBox(QStringLiteral("Open at Login"), card);
    m_c.openAtLogin->setAccessibleName(QStringLiteral("Open at Login"));
    section->addWidget(m_c.openAtLogin);
    connect(m_c.openAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        m_state.setLaunchAtLoginEnabled(on);
        refreshGeneral();  // show what the platform reports, which may not be what was asked
    });

    m_c.launchAtLoginMessage = caption({}, card);
    section->addWidget(m_c.launchAtLoginMessage);

    m_c.openStartupApplications = new QPushButton(QStringLiteral("Open Startup Applications Settings"), card);
    m_c.openStartupApplications->setAccessibleName(QStringLiteral("Open Startup Applications Settings"));
    section->addWidget(row(card, {m_c.openStartupApplications}));
    connect(m_c.openStartupApplications, &QPushButton::clicked, this, [this] {
        if (openStartupApplications) {
            openStartupApplications();
        }
    });

    m_c.pause = new QCheckBox(QStringLiteral("Pause Lexiward globally"), card);
    section->addWidget(m_c.pause);
    connect(m_c.pause, &QCheckBox::clicked, this, [this](bool on) { m_state.setIsPaused(on); });

    m_c.sendNearbyText = new QCheckBox(QStringLiteral("Send nearby text to improve rewrites"), card);
    m_c.sendNearbyText->setAccessibleName(QStringLiteral("Send nearby text to improve rewrites"));
    section->addWidget(m_c.sendNearbyText);
    connect(m_c.sendNearbyText, &QCheckBox::clicked, this,
            [this](bool on) { m_appSwitches.setBool(NearbyText::kSwitchKey, on); });
    const QString nearbyText = QStringLiteral(
        "When on, up to about 1,500 characters before your selection and 500 after it, read from the same "
        "field through the accessibility bus, are sent with the selection to the rewrite provider chosen above, "
        "for that rewrite only. Never from password fields, terminals or apps where Lexiward is off; never "
        "stored. \"Without context\" on the card drops it.");
    QLabel* nearbyCaption = caption(nearbyText, card);
    nearbyCaption->setAccessibleName(nearbyText);
    section->addWidget(nearbyCaption);
}

void SettingsView::buildEnabledApps(QVBoxLayout* content)
{
    QVBoxLayout* section = addSection(content, QStringLiteral("Enabled Apps"));
    QWidget* card = section->parentWidget();
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int index = 0;
    const auto place = [grid, &index](QCheckBox* box) {
        grid->addWidget(box, index / 2, index % 2);
        ++index;
    };
    for (AppGroup group : AppGroup::allCases) {
        auto* box = new QCheckBox(group.displayName(), card);
        const QString key = AppCapabilityManager::enabledKey(group);
        connect(box, &QCheckBox::clicked, this, [this, key](bool on) { m_appSwitches.setBool(key, on); });
        m_c.appGroups.append(box);
        place(box);
    }
    m_c.otherApps = new QCheckBox(QStringLiteral("Other Apps"), card);
    connect(m_c.otherApps, &QCheckBox::clicked, this,
            [this](bool on) { m_appSwitches.setBool(AppCapabilityManager::kOtherAppsKey, on); });
    place(m_c.otherApps);
    section->addLayout(grid);
}

void SettingsView::buildPermissions(QVBoxLayout* content)
{
    QVBoxLayout* section = addSection(content, QStringLiteral("Permissions"));
    QWidget* card = section->parentWidget();

    m_c.accessibilitySymbol = new QLabel(card);
    m_c.accessibilitySymbol->setFixedSize(20, 20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QLabel(QStringLiteral("Accessibility"), card));
    m_c.accessibilityDetail = caption({}, card);
    texts->addWidget(m_c.accessibilityDetail);
    m_c.turnOnAccessibility = new QPushButton(QStringLiteral("Turn On Accessibility"), card);
    m_c.turnOnAccessibility->setAccessibleDescription(QStringLiteral("Turns on the desktop accessibility bus"));
    m_c.refreshAccessibility = new QPushButton(QStringLiteral("Refresh"), card);
    m_c.refreshAccessibility->setAccessibleDescription(QStringLiteral("Manually refresh accessibility status"));
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(m_c.accessibilitySymbol, 0, Qt::AlignVCenter);
    line->addLayout(texts, 1);
    line->addWidget(m_c.turnOnAccessibility, 0, Qt::AlignVCenter);
    line->addWidget(m_c.refreshAccessibility, 0, Qt::AlignVCenter);
    section->addLayout(line);
    connect(m_c.turnOnAccessibility, &QPushButton::clicked, this, [this] { m_state.openAccessibilitySettings(); });
    connect(m_c.refreshAccessibility, &QPushButton::clicked, this, [this] { m_state.checkAccessibility(false); });

    section->addWidget(caption(QStringLiteral("This status refreshes automatically while Lexiward runs."), card));
}

}  // namespace lexiward
