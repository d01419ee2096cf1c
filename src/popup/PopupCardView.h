#pragma once

#include "rewrite/DiffToken.h"

#include <QImage>
#include <QMargins>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lexiward {

class CardButton;
class DiffTextView;
class ElidingLabel;
class PopupViewModel;
class TabButton;

/**
 * The rewrite card: header, context line, the rewrite (loading bars, diff, error or ready),
 * the "Revise with AI" row, the action bar and the tone tabs, drawn as a white rounded card of
 * 430 × 300. Everything shown comes from the model and every control calls it; it re-renders
 * on each change. Every control is reachable with Tab once the card has focus, the rewrite
 * first; Escape closes the instruction row, then the card.
 */
class PopupCardView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 430;
    static constexpr int kHeight = 300;
    /** Height of the rewrite area while the instruction row is closed. */
    static constexpr int kContentHeight = 120;
    static constexpr qreal kCornerRadius = 14;

    /** partial: the failure's reason over the text that came before it (cut off, refused, failed). */
    enum class ContentState { error, partial, loading, revising, streaming, ready };

    explicit PopupCardView(PopupViewModel& model, QWidget* parent = nullptr);

    /** Room around the card for its shadow, drawn where a compositing manager shows translucency. */
    static constexpr QMargins kShadowMargins{24, 14, 24, 34};

    [[nodiscard]] ContentState contentState() const;
    /**
     * Draws the card with its soft shadow inside a window grown by kShadowMargins (true), or
     * edged with a hairline in a window of the card's size (false, where nothing composites).
     */
    void setShadowed(bool shadowed);
    [[nodiscard]] bool isShadowed() const { return m_shadowed; }
    /** The card itself in this widget's coordinates: the part that looks and acts like the card. */
    [[nodiscard]] QRect cardRect() const;
    /** What a screen reader hears for the whole card. */
    [[nodiscard]] QString stateLabel() const;
    /**
     * What a screen reader says after the card's name when the card appears: how to reach it
     * from the keyboard ("Press Control–Alt–Space again to review it.").
     */
    void setReviewHint(const QString& hint);

    // The parts tests look at.
    [[nodiscard]] CardButton* primaryButton() const { return m_primary; }
    [[nodiscard]] CardButton* reviseButton() const { return m_revise; }
    [[nodiscard]] CardButton* regenerateButton() const { return m_regenerate; }
    [[nodiscard]] CardButton* copyButton() const { return m_copy; }
    [[nodiscard]] QWidget* tabsSection() const { return m_tabs; }
    [[nodiscard]] QWidget* tabList() const { return m_tabList; }
    [[nodiscard]] QList<TabButton*> tabButtons() const { return m_tabButtons; }
    [[nodiscard]] QLineEdit* reviseField() const { return m_reviseField; }
    [[nodiscard]] QWidget* reviseRow() const { return m_reviseRow; }
    [[nodiscard]] DiffTextView* diffView() const { return m_diff; }
    [[nodiscard]] ElidingLabel* titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;
    /** Escape closes the instruction row when it is open, else the card. */
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildHeader(QVBoxLayout* card);
    void buildContext(QVBoxLayout* card);
    void buildContent(QVBoxLayout* card);
    void buildRevise(QVBoxLayout* card);
    void buildActions(QVBoxLayout* card);
    void buildTabs(QVBoxLayout* card);
    void refresh();
    /** The arrow keys in the tab list: the next or previous tab takes the focus and its tone. */
    void stepTab(TabButton* from, int step);

    PopupViewModel& m_model;
    bool m_shadowed = false;
    QImage m_shadow;
    QWidget* m_sections = nullptr;
    QWidget* m_contextDot = nullptr;
    ElidingLabel* m_contextText = nullptr;
    QPushButton* m_dropContext = nullptr;
    ElidingLabel* m_title = nullptr;
    QWidget* m_contentArea = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_loadingModel = nullptr;
    QWidget* m_diffArea = nullptr;
    DiffTextView* m_diff = nullptr;
    QWidget* m_readyRow = nullptr;
    QWidget* m_reviseRow = nullptr;
    QLineEdit* m_reviseField = nullptr;
    CardButton* m_primary = nullptr;
    CardButton* m_revise = nullptr;
    CardButton* m_regenerate = nullptr;
    CardButton* m_copy = nullptr;
    QWidget* m_tabs = nullptr;
    CardButton* m_close = nullptr;
    QWidget* m_retry = nullptr;
    CardButton* m_apply = nullptr;
    CardButton* m_closeRevise = nullptr;
    QWidget* m_tabList = nullptr;
    QList<TabButton*> m_tabButtons;
    QGraphicsOpacityEffect* m_tabsOpacity = nullptr;
    DiffTokens m_shownTokens;
};

}  // namespace lexiward
