// A small Qt editor for the desktop tests: a plain field, a password field and a multi-line text,
// driven by line commands on stdin (answers on stdout, one line each):
//   focus F | set F TEXT | select F START END | text F | selection F | geom F | own-clipboard | copy-text TEXT
//   dump-clipboard | freeze MS | active | platform | quit        (F: plain, password, multi; TEXT is percent-encoded)
// --ignore-accessible-writes: the plain field says yes to a write over the accessibility bus and
// changes nothing, as some browsers' fields do; keys (a paste) still edit it.
#include <QAccessibleWidget>
#include <QApplication>
#include <QStringList>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

QString decode(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

void answer(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class WriteIgnoringLineEdit final : public QLineEdit {
    Q_OBJECT
};

// Reads like a line edit's text; its edits are answered and dropped.
class WriteIgnoringAccessible final : public QAccessibleWidget,
                                      public QAccessibleTextInterface,
                                      public QAccessibleEditableTextInterface {
public:
    explicit WriteIgnoringAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + int(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int) const override
    {
        return QRect(edit()->mapToGlobal(QPoint(4, 2)), QSize(8, edit()->height() - 4));
    }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    void deleteText(int, int) override {}
    void insertText(int, const QString&) override {}
    void replaceText(int, int, const QString&) override {}

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* writeIgnoringFactory(const QString& key, QObject* object)
{
    if (key == u"WriteIgnoringLineEdit" && object && object->isWidgetType()) {
        return new WriteIgnoringAccessible(static_cast<QLineEdit*>(object));
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // --wm-class NAME: the class its window announces (a test can pose as a known product).
    const int classAt = int(QApplication::arguments().indexOf(QStringLiteral("--wm-class")));
    QApplication::setApplicationName(classAt > 0 ? QApplication::arguments().value(classAt + 1)
                                                 : QStringLiteral("lexiward-test-editor-qt"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt test editor"));
    auto* layout = new QVBoxLayout(&window);
    const bool ignoreWrites = QApplication::arguments().contains(QStringLiteral("--ignore-accessible-writes"));
    if (ignoreWrites) {
        QAccessible::installFactory(writeIgnoringFactory);
    }
    QLineEdit* plain = ignoreWrites ? new WriteIgnoringLineEdit : new QLineEdit;
    plain->setAccessibleName(QStringLiteral("plain"));
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("password"));
    auto* multi = new QPlainTextEdit;
    multi->setAccessibleName(QStringLiteral("multi"));
    layout->addWidget(plain);
    layout->addWidget(password);
    layout->addWidget(multi);
    window.resize(520, 300);
    window.move(120, 140);
    window.show();

    const auto field = [&](const QString& name) -> QWidget* {
        if (name == u"plain") {
            return plain;
        }
        if (name == u"password") {
            return password;
        }
        return multi;
    };

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            QApplication::quit();
            return;
        }
        const QStringList parts = QString::fromStdString(raw).split(u' ');
        const QString command = parts.value(0);
        QWidget* target = field(parts.value(1));
        if (command == u"focus") {
            window.activateWindow();
            target->setFocus();
            answer("ok");
        } else if (command == u"set") {
            const QString text = decode(parts.value(2));
            if (auto* line = qobject_cast<QLineEdit*>(target)) {
                line->setText(text);
            } else {
                multi->setPlainText(text);
            }
            answer("ok");
        } else if (command == u"select") {
            const int start = parts.value(2).toInt();
            const int end = parts.value(3).toInt();
            if (auto* line = qobject_cast<QLineEdit*>(target)) {
                line->setSelection(start, end - start);
            } else {
                QTextCursor cursor = multi->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                multi->setTextCursor(cursor);
            }
            answer("ok");
        } else if (command == u"text") {
            const QString text = qobject_cast<QLineEdit*>(target) ? qobject_cast<QLineEdit*>(target)->text()
                                                                  : multi->toPlainText();
            answer(QUrl::toPercentEncoding(text));
        } else if (command == u"selection") {
            int start = 0;
            int end = 0;
            if (auto* line = qobject_cast<QLineEdit*>(target)) {
                start = line->selectionStart();
                end = line->hasSelectedText() ? start + int(line->selectedText().size()) : start;
            } else {
                start = multi->textCursor().selectionStart();
                end = multi->textCursor().selectionEnd();
            }
            answer(QByteArray::number(start) + ' ' + QByteArray::number(end) + ' ' +
                   QByteArray(target->hasFocus() ? "focused" : "unfocused"));
        } else if (command == u"geom") {
            const QRect r(target->mapToGlobal(QPoint(0, 0)), target->size());
            answer(QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' ' + QByteArray::number(r.width()) +
                   ' ' + QByteArray::number(r.height()));
        } else if (command == u"own-clipboard") {
            // The user's clipboard: text, HTML and an image in one go.
            auto* mime = new QMimeData;
            mime->setData(QStringLiteral("text/plain;charset=utf-8"), QByteArrayLiteral("user text \xc3\xa9"));
            mime->setData(QStringLiteral("text/html"), QByteArrayLiteral("<b>user</b> text"));
            QByteArray png("\x89PNG\r\n\x1a\n", 8);
            for (int k = 0; k < 300'000; ++k) {
                png.append(char(k * 7 % 251));  // large enough for an incremental transfer
            }
            mime->setData(QStringLiteral("image/png"), png);
            QApplication::clipboard()->setMimeData(mime);
            answer("ok");
        } else if (command == u"copy-text") {
            QApplication::clipboard()->setText(decode(parts.value(1)));
            answer("ok");
        } else if (command == u"dump-clipboard") {
            const QMimeData* mime = QApplication::clipboard()->mimeData();
            QByteArray line;
            for (const QString& format : {u"text/plain;charset=utf-8"_qs, u"text/html"_qs, u"image/png"_qs}) {
                line += format.toUtf8() + '=' + (mime ? mime->data(format).toBase64() : QByteArray()) + ' ';
            }
            answer(line.trimmed());
        } else if (command == u"freeze") {
            answer("ok");
            QThread::msleep(parts.value(1).toULong());
        } else if (command == u"active") {
            answer(window.isActiveWindow() ? "yes" : "no");  // what the window system told the window
        } else if (command == u"platform") {
            answer(QGuiApplication::platformName().toUtf8());
        } else if (command == u"quit") {
            answer("ok");
            QApplication::quit();
        } else {
            answer("unknown");
        }
    });
    answer("ready");
    return QApplication::exec();
}

#include "qt_editor.moc"
