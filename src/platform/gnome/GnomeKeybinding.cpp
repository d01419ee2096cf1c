#include "platform/gnome/GnomeKeybinding.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <glib.h>

#include <algorithm>

namespace lexiward {

namespace {

constexpr int kToolTimeoutMs = 5000;

QString entrySchemaAt(const QString& path)
{
    return QString::fromLatin1(GnomeKeybinding::kEntrySchema) + QLatin1Char(':') + path;
}

// Reads one quoted GVariant string starting at `i` (at the quote); advances `i` past it.
std::optional<QString> readQuoted(const QString& text, qsizetype& i)
{
    if (i >= text.size() || (text[i] != QLatin1Char('\'') && text[i] != QLatin1Char('"'))) {
        return std::nullopt;
    }
    const QChar quote = text[i++];
    QString out;
    while (i < text.size()) {
        const QChar c = text[i++];
        if (c == quote) {
            return out;
        }
        if (c != QLatin1Char('\\')) {
            out.append(c);
            continue;
        }
        if (i >= text.size()) {
            return std::nullopt;
        }
        const QChar e = text[i++];
        const auto hex = [&](int digits) -> std::optional<char32_t> {
            if (i + digits > text.size()) {
                return std::nullopt;
            }
            bool ok = false;
            const uint value = text.mid(i, digits).toUInt(&ok, 16);
            i += digits;
            return ok ? std::optional<char32_t>(char32_t(value)) : std::nullopt;
        };
        switch (e.unicode()) {
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case 'a': out.append(QChar(7)); break;
        case 'b': out.append(QChar(8)); break;
        case 'f': out.append(QChar(12)); break;
        case 'v': out.append(QChar(11)); break;
        case 'u':
        case 'U': {
            const std::optional<char32_t> code = hex(e == QLatin1Char('u') ? 4 : 8);
            if (!code) {
                return std::nullopt;
            }
            out.append(QString::fromUcs4(&*code, 1));
            break;
        }
        default: out.append(e); break;  // \\ \' \" and anything else stand for themselves
        }
    }
    return std::nullopt;
}

void skipSpaces(const QString& text, qsizetype& i)
{
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
}

}  // namespace

GnomeKeybinding::GnomeKeybinding(QString gsettings, QProcessEnvironment environment)
    : m_gsettings(std::move(gsettings)), m_environment(std::move(environment))
{
}

std::optional<QStringList> GnomeKeybinding::parseStringArray(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("@as"))) {
        t = t.mid(3).trimmed();
    }
    qsizetype i = 0;
    if (i >= t.size() || t[i] != QLatin1Char('[')) {
        return std::nullopt;
    }
    ++i;
    QStringList out;
    skipSpaces(t, i);
    if (i < t.size() && t[i] == QLatin1Char(']')) {
        return ++i == t.size() ? std::optional<QStringList>(out) : std::nullopt;
    }
    while (true) {
        skipSpaces(t, i);
        const std::optional<QString> value = readQuoted(t, i);
        if (!value) {
            return std::nullopt;
        }
        out.append(*value);
        skipSpaces(t, i);
        if (i < t.size() && t[i] == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (i < t.size() && t[i] == QLatin1Char(']') && i + 1 == t.size()) {
            return out;
        }
        return std::nullopt;
    }
}

std::optional<QString> GnomeKeybinding::parseString(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    std::optional<QString> value = readQuoted(t, i);
    return value && i == t.size() ? value : std::nullopt;
}

QString GnomeKeybinding::quote(const QString& value)
{
    QString out = QStringLiteral("'");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (c == QLatin1Char('\n')) {
            out.append(QLatin1String("\\n"));
        } else if (c.unicode() < 0x20) {
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        } else {
            out.append(c);
        }
    }
    out.append(QLatin1Char('\''));
    return out;
}

QString GnomeKeybinding::formatStringArray(const QStringList& values)
{
    if (values.isEmpty()) {
        return QStringLiteral("@as []");
    }
    QStringList quoted;
    for (const QString& value : values) {
        quoted.append(quote(value));
    }
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

QStringList GnomeKeybinding::withOwnPath(const QStringList& paths, const QString& path)
{
    QStringList out = paths;
    if (!out.contains(path)) {
        out.append(path);
    }
    return out;
}

QString GnomeKeybinding::pathFor(const QString& action)
{
    if (action.isEmpty() || action == QLatin1String("rewrite")) {
        return QString::fromLatin1(kOwnPath);
    }
    return QString::fromLatin1(kPathBase) + QStringLiteral("lexiward-") + action + QLatin1Char('/');
}

QString GnomeKeybinding::nameFor(const QString& action)
{
    if (action == QLatin1String("undo-last")) {
        return QStringLiteral("Lexiward: Undo Last Rewrite");
    }
    if (action == QLatin1String("paste-last")) {
        return QStringLiteral("Lexiward: Paste Last Rewrite");
    }
    if (action == QLatin1String("rewrite-apply")) {
        return QStringLiteral("Lexiward: Rewrite and Apply");
    }
    return QString::fromLatin1(kName);
}

bool GnomeKeybinding::isOwnPath(const QString& path)
{
    return path.startsWith(QString::fromLatin1(kPathBase) + QStringLiteral("lexiward-"));
}

QString GnomeKeybinding::normalizedAccelerator(const QString& accelerator)
{
    static const QRegularExpression modifier(QStringLiteral("<([^>]*)>"));
    QStringList modifiers;
    QString rest = accelerator.trimmed();
    QRegularExpressionMatch match;
    while ((match = modifier.match(rest)).hasMatch() && match.capturedStart() == 0) {
        QString name = match.captured(1).toLower();
        if (name == QLatin1String("primary") || name == QLatin1String("ctrl") || name == QLatin1String("ctl")) {
            name = QStringLiteral("control");
        } else if (name == QLatin1String("mod1")) {
            name = QStringLiteral("alt");
        } else if (name == QLatin1String("mod4")) {
            name = QStringLiteral("super");
        }
        if (!modifiers.contains(name)) {
            modifiers.append(name);
        }
        rest = rest.mid(match.capturedLength());
    }
    std::sort(modifiers.begin(), modifiers.end());
    QString key = rest.trimmed();
    if (key.size() == 1) {
        key = key.toLower();  // GTK takes "R" and "r" as the same key
    } else if (key.compare(QLatin1String("space"), Qt::CaseInsensitive) == 0) {
        key = QStringLiteral("space");
    }
    QString out;
    for (const QString& m : modifiers) {
        out += QLatin1Char('<') + m + QLatin1Char('>');
    }
    return out + key;
}

QString GnomeKeybinding::rewriteCommand(const QString& program)
{
    return actionCommand(program, QStringLiteral("rewrite"));
}

QString GnomeKeybinding::actionCommand(const QString& program, const QString& action)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    QString quoted = program;
    if (!plain.match(program).hasMatch()) {
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        quoted = QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    return quoted + QLatin1String(" --") + action;
}

std::optional<QString> GnomeKeybinding::get(const QString& schema, const QString& key) const
{
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(m_gsettings, {QStringLiteral("get"), schema, key});
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        tool.kill();
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool GnomeKeybinding::set(const QString& schema, const QString& key, const QString& value) const
{
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(m_gsettings, {QStringLiteral("set"), schema, key, value});
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList GnomeKeybinding::storeFolders() const
{
    QString config = m_environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        config = m_environment.value(QStringLiteral("HOME")) + QLatin1String("/.config");
    }
    const bool keyfile = m_environment.value(QStringLiteral("GSETTINGS_BACKEND")) == QLatin1String("keyfile");
    return {config + (keyfile ? QLatin1String("/glib-2.0/settings") : QLatin1String("/dconf")), config};
}

bool GnomeKeybinding::isAvailable() const
{
    return paths().has_value();
}

std::optional<QStringList> GnomeKeybinding::paths() const
{
    const std::optional<QString> text = get(QString::fromLatin1(kListSchema), QStringLiteral("custom-keybindings"));
    return text ? parseStringArray(*text) : std::nullopt;
}

std::optional<GnomeKeybinding::Entry> GnomeKeybinding::entryAt(const QString& path) const
{
    const QString schema = entrySchemaAt(path);
    Entry entry;
    const std::pair<const char*, QString*> fields[] = {
        {"name", &entry.name}, {"command", &entry.command}, {"binding", &entry.binding}};
    for (const auto& [key, target] : fields) {
        const std::optional<QString> text = get(schema, QString::fromLatin1(key));
        const std::optional<QString> value = text ? parseString(*text) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        *target = *value;
    }
    return entry;
}

bool GnomeKeybinding::commandRuns(const QString& command, const QString& program, const QString& action,
                                  const std::function<QString(const QString&)>& which)
{
    int argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, nullptr)) {
        return false;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromUtf8(argv[i]));
    }
    g_strfreev(argv);
    if (arguments.size() != 2 || arguments[1] != QLatin1String("--") + action) {
        return false;
    }
    const QString runs = arguments[0].contains(QLatin1Char('/')) ? arguments[0] : which(arguments[0]);
    if (runs.isEmpty()) {
        return false;
    }
    if (QDir::cleanPath(runs) == QDir::cleanPath(program)) {
        return true;
    }
    // The same file by another way (a symbolic link such as /bin → /usr/bin).
    const QString canonical = QFileInfo(runs).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(program).canonicalFilePath();
}

std::optional<GnomeKeybinding::Entry> GnomeKeybinding::entryRunning(const QString& program, const QString& action) const
{
    const std::optional<QStringList> list = paths();
    if (!list) {
        return std::nullopt;
    }
    // PATH as GNOME's settings daemon has it: this session's environment.
    const QStringList searchPath =
        m_environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto which = [&searchPath](const QString& name) { return QStandardPaths::findExecutable(name, searchPath); };
    for (const QString& path : *list) {
        const std::optional<Entry> entry = entryAt(path);
        if (entry && commandRuns(entry->command, program, action, which)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<GnomeKeybinding::Entry> GnomeKeybinding::ownEntry(const QString& path) const
{
    const std::optional<QStringList> list = paths();
    if (!list || !list->contains(path)) {
        return std::nullopt;
    }
    return entryAt(path);
}

GnomeKeybinding::Outcome GnomeKeybinding::write(const Entry& entry, const QString& own) const
{
    const std::optional<QStringList> list = paths();
    if (!list) {
        return {Outcome::Kind::unavailable, {}};
    }
    const QString wanted = normalizedAccelerator(entry.binding);
    for (const QString& path : *list) {
        // Ours are rewritten together, and Lexiward keeps its own shortcuts apart itself.
        if (path == own || isOwnPath(path)) {
            continue;
        }
        const std::optional<Entry> other = entryAt(path);
        if (other && !other->binding.isEmpty() && normalizedAccelerator(other->binding) == wanted) {
            return {Outcome::Kind::taken, other->name};
        }
    }
    // The entry first, then the list: the settings daemon never sees a half-written entry.
    const QString schema = entrySchemaAt(own);
    if (entryAt(own) != entry) {
        const std::pair<const char*, QString> fields[] = {
            {"name", entry.name}, {"command", entry.command}, {"binding", entry.binding}};
        for (const auto& [key, value] : fields) {
            if (!set(schema, QString::fromLatin1(key), quote(value))) {
                return {Outcome::Kind::failed, {}};
            }
        }
    }
    if (!list->contains(own) &&
        !set(QString::fromLatin1(kListSchema), QStringLiteral("custom-keybindings"),
             formatStringArray(withOwnPath(*list, own)))) {
        return {Outcome::Kind::failed, {}};
    }
    if (ownEntry(own) != entry) {
        return {Outcome::Kind::failed, {}};
    }
    return {Outcome::Kind::written, {}};
}

}  // namespace lexiward
