#pragma once

// Native Wayland peers for the wayland tests: wl-clipboard's owner and reader, run as separate
// clients of the compositor.

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>

namespace lexiward {

/** `wl-copy --foreground`: owns the clipboard with `bytes` under `type` until stopped or killed. */
class WlCopy {
public:
    WlCopy(const QString& type, const QByteArray& bytes)
    {
        m_process.start(u"wl-copy"_qs, {u"--foreground"_qs, u"--type"_qs, type});
        if (m_process.waitForStarted()) {
            m_process.write(bytes);
            m_process.closeWriteChannel();
        }
    }
    ~WlCopy() { kill(); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    void stop() { ::kill(pid_t(pid()), SIGSTOP); }
    void resume() { ::kill(pid_t(pid()), SIGCONT); }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            resume();
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

/** `wl-paste` for one type (no newline added); nothing when the clipboard does not offer it. */
inline std::optional<QByteArray> wlPaste(const QString& type)
{
    QProcess paste;
    paste.start(u"wl-paste"_qs, {u"--no-newline"_qs, u"--type"_qs, type});
    if (!paste.waitForFinished(5000) || paste.exitCode() != 0) {
        paste.kill();
        paste.waitForFinished();
        return std::nullopt;
    }
    return paste.readAllStandardOutput();
}

/** The types the clipboard offers now, as `wl-paste --list-types` lists them. */
inline QStringList wlTypes()
{
    QProcess paste;
    paste.start(u"wl-paste"_qs, {u"--list-types"_qs});
    paste.waitForFinished(5000);
    return QString::fromUtf8(paste.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

/** Reads `type` with wl-paste while this thread keeps serving what `pasteboard` owns. */
inline std::optional<QByteArray> pasteWhileServing(Pasteboard& pasteboard, const QString& type)
{
    auto reader = std::async(std::launch::async, [type] { return wlPaste(type); });
    while (reader.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        pasteboard.serveFor(std::chrono::milliseconds(10));
    }
    return reader.get();
}

}  // namespace lexiward
