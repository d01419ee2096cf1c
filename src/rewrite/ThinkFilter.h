#pragma once

#include <QString>

namespace lexiward {

/**
 * Keeps a reasoning model's <think>…</think> blocks out of the rewrite. Fed the streamed
 * pieces in order, wherever the network cut them (also inside a tag); text() is the visible
 * rewrite so far. A tag that may still be completing is held back until the next piece, a
 * block that never closes hides everything after its start, and the white space a model puts
 * between a block and its answer is dropped. A closing tag with no opening one (templates that
 * open the block in the prompt) hides everything before it.
 */
class ThinkFilter final {
public:
    /** Adds a piece; true when the visible text changed. */
    bool feed(const QString& piece);
    /** The stream ended: a held-back tail that never became a tag is text after all. */
    bool finish();
    /** The visible text so far. */
    [[nodiscard]] const QString& text() const { return m_visible; }

private:
    void emitVisible(const QString& s);

    QString m_pending;        // undecided tail: possibly the start of a tag
    QString m_visible;
    bool m_inside = false;
    bool m_afterBlock = false;  // drop white space until the answer starts
};

}  // namespace lexiward
