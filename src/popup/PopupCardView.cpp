#include "popup/PopupCardView.h"

#include "popup/CardButtons.h"
#include "popup/CardPalette.h"
#include "popup/DiffTextView.h"
#include "popup/ElidingLabel.h"
#include "popup/PopupViewModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace lexiward {

namespace {

// A filled, rounded shape of the card: logo square, dots, accent bar, bars, row backgrounds.
class Shape final : public QWidget {
public:
    Shape(QColor color, qreal radius, QWidget* parent = nullptr) : QWidget(parent), m_color(color), m_radius(radius) {}
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
    qreal m_radius;
};

// The filled check-mark circle of the ready line.
class CheckMark final : public QWidget {
public:
    explicit CheckMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(11, 11); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(card::kDarkTeal);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{{3.0, 5.6}, {4.8, 7.4}, {8.2, 3.8}});
    }
};

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(card::font(size, weight));
    setTextColor(l, color);
    return l;
}

QWidget* divider()
{
    auto* line = new Shape(card::kDivider, 0);
    line->setFixedHeight(1);
    return line;
}

const char* const kRoleProperty = "lexiwardCardRole";

// The card is a notification: screen readers announce one when it starts showing (alerts they
// do not), and it takes no focus for that. Parts marked with a role read as that role: the tone
// tabs' row as a tab list, the title as a heading.
QAccessibleInterface* cardAccessible(const QString& key, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (key == u"lexiward::PopupCardView") {
        return new QAccessibleWidget(widget, QAccessible::Notification);
    }
    if (const QVariant role = widget->property(kRoleProperty); role.isValid()) {
        return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    }
    return nullptr;
}

// Names and descriptions only change when they differ: each change is an event a screen reader
// queues, and a reader flooded with them drops the card's own announcement.
void setName(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name) {
        widget->setAccessibleName(name);
    }
}

void setDescription(QWidget* widget, const QString& description)
{
    if (widget->accessibleDescription() != description) {
        widget->setAccessibleDescription(description);
    }
}

}  // namespace

PopupCardView::PopupCardView(PopupViewModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(cardAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setFixedSize(kWidth, kHeight);
    // Always the light appearance.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, QColor(0x1c, 0x24, 0x30));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, QColor(0x1c, 0x24, 0x30));
    setPalette(light);
    setAttribute(Qt::WA_TranslucentBackground);

    // The sections fill the fixed card and never widen it: long titles elide instead.
    m_sections = new QWidget(this);
    m_sections->setFixedSize(kWidth, kHeight);
    auto* card = new QVBoxLayout(m_sections);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    buildHeader(card);
    card->addWidget(divider());
    buildContext(card);
    buildContent(card);
    buildRevise(card);
    buildActions(card);
    buildTabs(card);
    card->addStretch(1);

    // Keyboard order: the rewrite first, then what to do with it, the tones, and Close last.
    QList<QWidget*> order{m_diff,    m_retry,  m_reviseField, m_apply, m_closeRevise,
                          m_primary, m_revise, m_regenerate,  m_copy,  m_dropContext};
    for (TabButton* tab : std::as_const(m_tabButtons)) {
        order.append(tab);
    }
    order.append(m_close);
    for (qsizetype k = 1; k < order.size(); ++k) {
        setTabOrder(order.at(k - 1), order.at(k));
    }

    for (const auto signal : {&PopupViewModel::hasContextChanged, &PopupViewModel::contextMessageChanged,
                              &PopupViewModel::rewriteTitleChanged, &PopupViewModel::diffTokensChanged,
                              &PopupViewModel::isStreamingChanged, &PopupViewModel::isErrorChanged,
                              &PopupViewModel::errorMessageChanged, &PopupViewModel::isTierCChanged,
                              &PopupViewModel::isPasteSentUnconfirmableChanged,
                              &PopupViewModel::showReviseInputChanged, &PopupViewModel::selectedTabChanged,
                              &PopupViewModel::reviseTextChanged, &PopupViewModel::isLoadingModelChanged}) {
        connect(&m_model, signal, this, &PopupCardView::refresh);
    }
    refresh();
}

void PopupCardView::buildHeader(QVBoxLayout* card)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 10);
    row->setSpacing(8);
    auto* logo = new Shape(card::kTeal, 5);
    logo->setFixedSize(16, 16);
    row->addWidget(logo);
    auto* name = new ElidingLabel;
    name->setTextStyle(card::Text(12.5, QFont::DemiBold));
    name->setFullText(QStringLiteral("Lexiward"));
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTextColor(name, card::kNearBlack);
    row->addWidget(name);
    row->addStretch(1);
    auto* close = new CardButton(CardButton::Style::glyph, QStringLiteral("\u00d7"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, &m_model, &PopupViewModel::close);
    row->addWidget(close);
    m_close = close;
    card->addLayout(row);
}

void PopupCardView::buildContext(QVBoxLayout* card)
{
    auto* outer = new QHBoxLayout;
    outer->setContentsMargins(16, 10, 16, 0);
    auto* background = new Shape(card::kContextBackground, 7);
    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(6);
    auto* dot = new Shape(card::kDotOff, 3);
    dot->setFixedSize(6, 6);
    m_contextDot = dot;
    m_contextText = new ElidingLabel;
    // Read in the card, not announced with it.
    m_contextText->setProperty(kRoleProperty, int(QAccessible::Paragraph));
    m_contextText->setFont(card::font(11));
    setTextColor(m_contextText, card::kGrey);
    row->addWidget(dot);
    row->addWidget(m_contextText, 1);
    // Shown only while nearby text goes with the selection: drops it and asks again without.
    m_dropContext = new QPushButton(QStringLiteral("Without context"));
    m_dropContext->setFlat(true);
    m_dropContext->setFont(card::font(11, QFont::Medium));
    m_dropContext->setCursor(Qt::PointingHandCursor);
    m_dropContext->setStyleSheet(
        QStringLiteral("QPushButton { color: #0b6b5f; border: none; background: transparent; padding: 0; }"));
    m_dropContext->hide();
    connect(m_dropContext, &QPushButton::clicked, &m_model, &PopupViewModel::dropContext);
    row->addWidget(m_dropContext);
    outer->addWidget(background);
    card->addLayout(outer);
}

void PopupCardView::buildContent(QVBoxLayout* card)
{
    auto* area = new QWidget;
    area->setFixedSize(kWidth, kContentHeight);
    m_contentArea = area;
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(16, 10, 16, 4);
    row->setSpacing(10);
    auto* accent = new Shape(card::kTeal, 2);
    accent->setFixedWidth(3);
    row->addWidget(accent);

    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    m_title = new ElidingLabel;
    m_title->setProperty(kRoleProperty, int(QAccessible::Heading));
    m_title->setFont(card::font(12.5, QFont::DemiBold));
    m_title->setTextStyle(card::Text(12.5, QFont::DemiBold));
    setTextColor(m_title, card::kTeal);
    column->addWidget(m_title);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);  // the rewrite inside is the focus stop
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin bar whose room is always kept, its handle drawn only when there is something to
    // scroll: the text then has one width, so a streamed update lays the text out once, not
    // once with and once without the bar.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* scrollBar = m_scroll->verticalScrollBar();
    scrollBar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 56); border-radius: 3px; min-height: 24px; }"
        "QScrollBar[idle=\"true\"]::handle:vertical { background: transparent; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    const auto showHandle = [scrollBar](int, int maximum) {
        const bool idle = maximum <= 0;
        if (scrollBar->property("idle").toBool() != idle) {
            scrollBar->setProperty("idle", idle);
            scrollBar->style()->unpolish(scrollBar);
            scrollBar->style()->polish(scrollBar);
            scrollBar->update();
        }
    };
    showHandle(0, 0);
    connect(scrollBar, &QScrollBar::rangeChanged, scrollBar, showHandle);
    auto* states = new QWidget;
    states->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(states);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Error: the message and Retry on a warm background.
    auto* error = new Shape(card::kErrorBackground, 8);
    auto* errorRow = new QHBoxLayout(error);
    errorRow->setContentsMargins(10, 10, 10, 10);
    errorRow->setSpacing(8);
    m_errorText = label(QString(), 12.5, QFont::Normal, card::kErrorText);
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorText, 1);
    auto* retry = new QPushButton(QStringLiteral("Retry"));
    retry->setFlat(true);
    retry->setFont(card::font(12.5, QFont::Medium));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QPushButton { color: #0b6b5f; border: none; background: transparent; }"));
    connect(retry, &QPushButton::clicked, &m_model, &PopupViewModel::retry);
    retry->setFocusPolicy(Qt::TabFocus);
    m_retry = retry;
    errorRow->addWidget(retry);
    m_errorRow = error;
    stack->addWidget(error);

    // Loading: three still bars.
    m_loading = new QWidget;
    m_loading->setAccessibleName(QStringLiteral("Loading rewrite"));
    auto* bars = new QVBoxLayout(m_loading);
    bars->setContentsMargins(0, 2, 0, 6);
    bars->setSpacing(8);
    // Said only when a local model server has been silent for a while: no progress is made up.
    m_loadingModel = label(QStringLiteral("Loading the model\u2026 A local server can take a minute the first time."),
                           12.5, QFont::Normal, card::kGrey);
    m_loadingModel->setWordWrap(true);
    bars->addWidget(m_loadingModel);
    for (const int trailing : {0, 40, 100}) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, trailing, 0);
        auto* bar = new Shape(card::kDivider, 6);
        bar->setFixedHeight(10);
        line->addWidget(bar);
        bars->addLayout(line);
    }
    stack->addWidget(m_loading);

    // The diff, with the ready line under it when the rewrite is complete.
    m_diffArea = new QWidget;
    auto* diffColumn = new QVBoxLayout(m_diffArea);
    diffColumn->setContentsMargins(0, 0, 0, 0);
    diffColumn->setSpacing(6);
    m_diff = new DiffTextView;
    diffColumn->addWidget(m_diff);
    m_readyRow = new QWidget;
    auto* ready = new QHBoxLayout(m_readyRow);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(6);
    ready->addWidget(new CheckMark);
    ready->addWidget(label(QStringLiteral("Ready to accept"), 11, QFont::DemiBold, card::kDarkTeal));
    ready->addStretch(1);
    diffColumn->addWidget(m_readyRow);
    stack->addWidget(m_diffArea);
    stack->addStretch(1);

    m_scroll->setWidget(states);
    m_scroll->viewport()->setAutoFillBackground(false);
    states->setPalette(palette());
    column->addWidget(m_scroll, 1);
    row->addLayout(column, 1);
    card->addWidget(area);
}

void PopupCardView::buildRevise(QVBoxLayout* card)
{
    m_reviseRow = new QWidget;
    auto* row = new QHBoxLayout(m_reviseRow);
    row->setContentsMargins(16, 0, 16, 12);
    row->setSpacing(8);
    m_reviseField = new QLineEdit;
    m_reviseField->setPlaceholderText(QStringLiteral("Tell Lexiward what to change..."));
    m_reviseField->setFont(card::font(12.5));
    m_reviseField->setAccessibleName(QStringLiteral("Revise with AI instruction"));
    connect(m_reviseField, &QLineEdit::textEdited, &m_model, &PopupViewModel::setReviseText);
    connect(m_reviseField, &QLineEdit::returnPressed, &m_model, &PopupViewModel::submitRevise);
    row->addWidget(m_reviseField, 1);
    auto* apply = new CardButton(CardButton::Style::acceptSmall, QStringLiteral("Apply"));
    connect(apply, &QAbstractButton::clicked, &m_model, &PopupViewModel::submitRevise);
    row->addWidget(apply);
    m_apply = apply;
    auto* close = new CardButton(CardButton::Style::glyph, QStringLiteral("\u00d7"));
    close->setAccessibleName(QStringLiteral("Close revise input"));
    connect(close, &QAbstractButton::clicked, this, [this] { m_model.setShowReviseInput(false); });
    row->addWidget(close);
    m_closeRevise = close;
    card->addWidget(m_reviseRow);
}

void PopupCardView::buildActions(QVBoxLayout* card)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    m_primary = new CardButton(CardButton::Style::accept, QStringLiteral("Accept"));
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (m_model.isTierC() || m_model.isPasteSentUnconfirmable()) {
            m_model.close();
        } else {
            m_model.accept();
        }
    });
    // The primary title may be long ("Paste sent — verify the field"): it elides, the rest stays.
    m_primary->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(m_primary);
    m_revise = new CardButton(CardButton::Style::revise, QStringLiteral("\u270e Revise with AI"));
    m_revise->setAccessibleName(QStringLiteral("Revise with AI"));
    m_revise->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_revise, &QAbstractButton::clicked, this,
            [this] { m_model.setShowReviseInput(!m_model.showReviseInput()); });
    row->addWidget(m_revise);
    row->addStretch(1);
    m_regenerate = new CardButton(CardButton::Style::icon, QStringLiteral("\u21bb"));
    m_regenerate->setAccessibleName(QStringLiteral("Regenerate"));
    connect(m_regenerate, &QAbstractButton::clicked, &m_model, &PopupViewModel::regenerate);
    row->addWidget(m_regenerate);
    m_copy = new CardButton(CardButton::Style::icon, QStringLiteral("\u29c9"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    connect(m_copy, &QAbstractButton::clicked, &m_model, &PopupViewModel::copy);
    row->addWidget(m_copy);
    card->addLayout(row);
}

void PopupCardView::buildTabs(QVBoxLayout* card)
{
    m_tabs = new QWidget;
    auto* column = new QVBoxLayout(m_tabs);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(divider());
    // A tab list: one focus stop (the selected tab), the arrow keys choose among the tabs, and a
    // screen reader says which tab of how many has the focus. Tabs added later join it as they are.
    m_tabList = new QWidget;
    m_tabList->setProperty(kRoleProperty, int(QAccessible::PageTabList));
    m_tabList->setAccessibleName(QStringLiteral("Tone"));
    auto* row = new QHBoxLayout(m_tabList);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(18);
    row->addStretch(1);
    const std::pair<const char16_t*, const char16_t*> tabs[] = {
        {u"Improve", u"improve"}, {u"Concise", u"concise"}, {u"Friendly", u"friendly"}, {u"Expand", u"expand"}};
    for (const auto& [title, key] : tabs) {
        auto* tab = new TabButton(QString::fromUtf16(title), QString::fromUtf16(key));
        connect(tab, &QAbstractButton::clicked, this, [this, tab] {
            if (!m_model.isStreaming()) {
                m_model.selectTab(tab->key());
            }
        });
        // Checked from outside a click (a screen reader's toggle action): that asks for the tone too.
        connect(tab, &QAbstractButton::toggled, this, [this, tab](bool checked) {
            if (checked && tab->key() != m_model.selectedTab()) {
                m_model.selectTab(tab->key());
            } else if (!checked && tab->key() == m_model.selectedTab()) {
                tab->setChecked(true);  // the current tone stays current until another is chosen
            }
        });
        connect(tab, &TabButton::stepRequested, this, [this, tab](int step) { stepTab(tab, step); });
        m_tabButtons.append(tab);
        row->addWidget(tab);
    }
    row->addStretch(1);
    column->addWidget(m_tabList);
    m_tabsOpacity = new QGraphicsOpacityEffect(m_tabs);
    m_tabs->setGraphicsEffect(m_tabsOpacity);
    card->addWidget(m_tabs);
}

void PopupCardView::stepTab(TabButton* from, int step)
{
    const qsizetype count = m_tabButtons.size();
    const qsizetype at = m_tabButtons.indexOf(from);
    if (at < 0 || count == 0 || m_model.isStreaming()) {
        return;
    }
    TabButton* next = m_tabButtons.at((at + step + count) % count);
    next->setFocusPolicy(Qt::TabFocus);
    next->setFocus(Qt::TabFocusReason);
    next->click();
}

void PopupCardView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape closes the innermost thing open: the instruction row, else the card.
    if (m_model.showReviseInput()) {
        m_model.setShowReviseInput(false);
        if (m_revise->isEnabled()) {
            m_revise->setFocus(Qt::TabFocusReason);
        }
    } else {
        m_model.close();
    }
}

void PopupCardView::setReviewHint(const QString& hint)
{
    setDescription(this, hint);
}

PopupCardView::ContentState PopupCardView::contentState() const
{
    if (m_model.isError()) {
        return m_model.diffTokens().isEmpty() || m_model.isStreaming() ? ContentState::error : ContentState::partial;
    }
    if (m_model.isStreaming() && m_model.diffTokens().isEmpty()) {
        return ContentState::loading;
    }
    if (m_model.showReviseInput()) {
        return ContentState::revising;
    }
    if (m_model.diffTokens().isEmpty() || m_model.isStreaming()) {
        return ContentState::streaming;
    }
    return ContentState::ready;
}

QString PopupCardView::stateLabel() const
{
    if (m_model.isError()) {
        return QStringLiteral("Lexiward rewrite error");
    }
    if (m_model.isStreaming()) {
        return QStringLiteral("Lexiward rewriting");
    }
    if (m_model.showReviseInput()) {
        return QStringLiteral("Lexiward revise with AI");
    }
    if (!m_model.diffTokens().isEmpty()) {
        return QStringLiteral("Lexiward rewrite ready");
    }
    return QStringLiteral("Lexiward rewrite card");
}

void PopupCardView::refresh()
{
    static_cast<Shape*>(m_contextDot)->setColor(m_model.hasContext() ? card::kTeal : card::kDotOff);
    m_contextText->setFullText(m_model.contextMessage());
    m_dropContext->setVisible(m_model.hasContext());
    m_title->setFullText(m_model.rewriteTitle());

    const ContentState state = contentState();
    m_errorRow->setVisible(state == ContentState::error || state == ContentState::partial);
    m_errorText->setText(m_model.errorMessage());
    // Above the fragment the wrapped reason keeps its full height; the area scrolls instead.
    // -1 (no height for a width) before the card's first show: a rewrite applied without the card.
    m_errorRow->setMinimumHeight(std::max(0, m_errorRow->layout()->totalHeightForWidth(m_scroll->viewport()->width())));
    setName(m_errorRow, QStringLiteral("Error: ") + m_model.errorMessage());
    m_loading->setVisible(state == ContentState::loading);
    m_loadingModel->setVisible(m_model.isLoadingModel());
    setName(m_loading, m_model.isLoadingModel() ? m_loadingModel->text() : QStringLiteral("Loading rewrite"));
    // Shown while loading too, empty: the rewrite keeps a keyboard user's focus through a new request.
    const bool showsDiff = state != ContentState::error;
    m_diffArea->setVisible(showsDiff);
    if (m_model.diffTokens() != m_shownTokens) {  // other changes must not lay the long text out again
        m_shownTokens = m_model.diffTokens();
        m_diff->setTokens(m_shownTokens);
    }
    m_readyRow->setVisible(state == ContentState::ready);
    setName(m_diffArea, state == ContentState::revising ? QStringLiteral("Revise with AI \u2014 current draft")
                        : state == ContentState::ready      ? QStringLiteral("Rewrite ready")
                                                            : QString());
    // The rewrite's text is read when asked; while it streams only its name says so, and the
    // changes are described once it is complete (a focused reader then hears both change).
    const bool complete =
        state == ContentState::ready || state == ContentState::revising || state == ContentState::partial;
    setName(m_diff, complete ? QStringLiteral("Rewrite") : QStringLiteral("Rewriting"));
    setDescription(m_diff, complete ? DiffTextView::changeSummary(m_shownTokens) : QString());

    // The open instruction row takes its height from the rewrite area, so nothing below it
    // (actions, tabs) leaves the card.
    m_reviseRow->setVisible(m_model.showReviseInput());
    m_contentArea->setFixedHeight(m_model.showReviseInput() ? kContentHeight - m_reviseRow->sizeHint().height()
                                                            : kContentHeight);
    if (m_reviseField->text() != m_model.reviseText()) {
        m_reviseField->setText(m_model.reviseText());
    }

    const bool streaming = m_model.isStreaming();
    if (streaming) {
        // Controls about to be disabled would pass the keyboard on to whatever comes next: it
        // waits in the rewrite instead, which says when the new one is complete.
        QWidget* focused = m_sections->focusWidget();
        if (focused &&
            (focused == m_revise || focused == m_regenerate || focused == m_primary || focused == m_copy)) {
            m_diff->setFocus(Qt::OtherFocusReason);
        }
    }
    const bool nothingToUse = streaming || m_model.diffTokens().isEmpty() || m_model.isError();
    if (m_model.isTierC()) {
        m_primary->setText(QStringLiteral("Copied \u2014 Press Ctrl+V"));
        m_primary->setEnabled(true);
    } else if (m_model.isPasteSentUnconfirmable()) {
        m_primary->setText(QStringLiteral("Paste sent \u2014 verify the field"));
        m_primary->setEnabled(true);
    } else {
        m_primary->setText(QStringLiteral("Accept"));
        m_primary->setEnabled(!nothingToUse);
    }
    setName(m_primary, m_primary->text());
    m_primary->updateGeometry();
    m_revise->setOn(m_model.showReviseInput());
    m_revise->setEnabled(!streaming);
    m_regenerate->setEnabled(!streaming);
    // A fragment is never accepted over the selection, but may be copied.
    m_copy->setEnabled(!streaming && !m_model.diffTokens().isEmpty());

    // The selected tab is the tab list's one focus stop; with none selected (a custom
    // instruction) the first tab is.
    const bool anySelected = std::any_of(m_tabButtons.cbegin(), m_tabButtons.cend(),
                                         [this](const TabButton* tab) { return tab->key() == m_model.selectedTab(); });
    for (TabButton* tab : std::as_const(m_tabButtons)) {
        tab->setSelectedKey(m_model.selectedTab());
        const bool stop = tab->isSelectedTab() || (!anySelected && tab == m_tabButtons.first());
        tab->setFocusPolicy(stop || tab->hasFocus() ? Qt::TabFocus : Qt::NoFocus);
    }
    // Tones cannot be chosen while a rewrite streams, except that the tab the keyboard is on stays
    // enabled (and holds the focus, so a reader says the tone just chosen); a press on it waits.
    for (TabButton* tab : std::as_const(m_tabButtons)) {
        tab->setEnabled(!streaming || tab->hasFocus());
    }
    m_tabsOpacity->setOpacity(streaming ? 0.4 : 1.0);

    setName(this, stateLabel());
    update();
}

QRect PopupCardView::cardRect() const
{
    return {m_sections->pos(), QSize(kWidth, kHeight)};
}

void PopupCardView::setShadowed(bool shadowed)
{
    if (shadowed == m_shadowed) {
        return;
    }
    m_shadowed = shadowed;
    const QMargins margins = shadowed ? kShadowMargins : QMargins();
    setFixedSize(kWidth + margins.left() + margins.right(), kHeight + margins.top() + margins.bottom());
    m_sections->move(margins.left(), margins.top());
    if (shadowed && m_shadow.isNull()) {
        m_shadow = card::softShadow(size(), cardRect(), kCornerRadius);
    }
    update();
}

void PopupCardView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_shadowed) {
        painter.drawImage(0, 0, m_shadow);
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(card, Qt::white);
    if (!m_shadowed) {
        // A hairline edge, so a white card over a white window still has an outline.
        painter.setPen(QPen(card::kHairline, 1));
        painter.drawPath(card);
    }
}

}  // namespace lexiward
