#pragma once

// Drives one of the target editors of the desktop tests (desktop/editors/) over its stdin.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QUrl>

namespace lexiward {

enum class Toolkit { qt, gtk };
/** Which display server protocol the editor speaks (wayland: only inside a Wayland session). */
enum class EditorDisplay { x11, wayland };

/** A target editor process, driven by line commands. */
class Editor {
public:
    explicit Editor(Toolkit toolkit, const QStringList& extra = {}, EditorDisplay display = EditorDisplay::x11)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const bool wayland = display == EditorDisplay::wayland;
        env.insert(u"QT_QPA_PLATFORM"_qs, wayland ? u"wayland"_qs : u"xcb"_qs);
        env.insert(u"GDK_BACKEND"_qs, wayland ? u"wayland"_qs : u"x11"_qs);
        env.insert(u"QT_ACCESSIBILITY"_qs, u"1"_qs);
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_qs, u"1"_qs);
        env.remove(u"NO_AT_BRIDGE"_qs);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        if (toolkit == Toolkit::qt) {
            m_process.start(QStringLiteral(LEXIWARD_QT_EDITOR), extra);
        } else {
            m_process.start(u"/usr/bin/python3"_qs, {QStringLiteral(LEXIWARD_GTK_EDITOR)});
        }
        m_ready = m_process.waitForStarted() && readLine(15'000) == u"ready";
    }
    ~Editor()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

    QString command(const QString& line)
    {
        m_process.write(line.toUtf8() + '\n');
        return readLine(10'000);
    }
    QString text(const QString& field) { return QUrl::fromPercentEncoding(command(u"text "_qs + field).toUtf8()); }
    void set(const QString& field, const QString& text)
    {
        command(u"set %1 %2"_qs.arg(field, QString::fromUtf8(QUrl::toPercentEncoding(text))));
    }
    QRect geometry(const QString& field)
    {
        const QStringList n = command(u"geom "_qs + field).split(u' ');
        return QRect(n.value(0).toInt(), n.value(1).toInt(), n.value(2).toInt(), n.value(3).toInt());
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QString readLine(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < timeoutMs) {
            // Keep our own event loop turning: the editor may be asking us for clipboard data.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForReadyRead(20);
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    bool m_ready = false;
};

}  // namespace lexiward
