/*
 * Reads and sets the desktop picture on GSettings desktops by running the gsettings tool, and
 * quotes and parses GVariant strings for it. readSchema runs list-recursively once and splits each
 * line into a key and its raw GVariant text. write runs set with a quoted value. setImage chains
 * these steps: read the schema, write scaling and colour, write each picture key present, then
 * read back to check the first key. options reads the same schema and keeps only values that parse
 * as strings and pass isScalingName or isColorText.
 */
#include "platform/workspace/backend_gsettings.h"

#include "platform/workspace/backend_command.h"

#include <QUrl>

namespace veloran::workspace {
namespace {

// Encodes one code point as UTF-8 in one to four bytes. Example: 0xE9 is below 0x800, so it gives
// 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

} // namespace

// Single-quotes the text and escapes only backslashes and single quotes. Example: it's becomes
// 'it\'s'.
std::string gvariantStringLiteral(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

// Accepts only a literal that starts and ends with the same quote, single or double. An unescaped
// inner quote of that kind or a lone trailing backslash makes the result absent.
std::optional<std::string> parseGvariantString(const std::string& literal)
{
    if (literal.size() < 2)
        return std::nullopt;
    const char quote = literal.front();
    if ((quote != '\'' && quote != '"') || literal.back() != quote)
        return std::nullopt;
    std::string out;
    const size_t end = literal.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        char c = literal[i];
        if (c == quote)
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash needs a following character before the closing quote.
        if (++i >= end)
            return std::nullopt;
        char e = literal[i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case 'u':
        case 'U': {
            size_t digits = e == 'u' ? 4 : 8;
            if (i + digits >= end)
                return std::nullopt;
            std::string hex = literal.substr(i + 1, digits);
            if (hex.size() != digits || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return std::nullopt;
            appendUtf8(out, uint32_t(std::stoul(hex, nullptr, 16)));
            i += digits;
            break;
        }
        default:
            out += e;
            break; // \\, \', \" and any other character stand for themselves
        }
    }
    return out;
}

// GNOME writes both the light and the dark picture key, as URIs.
std::shared_ptr<GsettingsBackend> GsettingsBackend::gnome(const Environment& environment)
{
    return std::make_shared<GsettingsBackend>("gnome", "org.gnome.desktop.background",
                                              std::vector<std::string>{"picture-uri", "picture-uri-dark"}, true,
                                              environment);
}

std::shared_ptr<GsettingsBackend> GsettingsBackend::cinnamon(const Environment& environment)
{
    return std::make_shared<GsettingsBackend>("cinnamon", "org.cinnamon.desktop.background",
                                              std::vector<std::string>{"picture-uri"}, true, environment);
}

std::shared_ptr<GsettingsBackend> GsettingsBackend::mate(const Environment& environment)
{
    // MATE's key holds a plain file path, so keysHoldUris is false.
    return std::make_shared<GsettingsBackend>("mate", "org.mate.background",
                                              std::vector<std::string>{"picture-filename"}, false, environment);
}

GsettingsBackend::GsettingsBackend(std::string name, std::string schema, std::vector<std::string> pictureKeys,
                                   bool keysHoldUris, Environment environment)
    : m_name(std::move(name)), m_schema(std::move(schema)), m_pictureKeys(std::move(pictureKeys)),
      m_keysHoldUris(keysHoldUris), m_environment(std::move(environment))
{
}

std::optional<GsettingsBackend::Values> GsettingsBackend::readSchema(std::string* error) const
{
    auto tool = findProgram("gsettings", m_environment);
    if (!tool) {
        if (error)
            *error = "gsettings not found";
        return std::nullopt;
    }
    // One run gives every key of the schema with its value: "<schema> <key> <value>".
    auto run = runCommand({*tool, "list-recursively", m_schema}, m_environment);
    if (!ranWell(run, "gsettings", error))
        return std::nullopt;
    Values values;
    const std::string prefix = m_schema + " ";
    size_t start = 0;
    // Only lines starting with the schema name and a space count, and the rest is split at its
    // first space. Example: "org.mate.background picture-filename '/a b.png'" gives key
    // picture-filename and value '/a b.png', quotes kept; callers parse such values with
    // parseGvariantString.
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        start = end + 1;
        if (line.rfind(prefix, 0) != 0)
            continue;
        line = line.substr(prefix.size());
        auto space = line.find(' ');
        if (space != std::string::npos)
            values[line.substr(0, space)] = line.substr(space + 1);
    }
    // Also fails when the schema lacks the first picture key.
    if (!values.count(m_pictureKeys.front())) {
        if (error)
            *error = m_schema + " has no key " + m_pictureKeys.front();
        return std::nullopt;
    }
    return values;
}

bool GsettingsBackend::write(const std::string& key, const std::string& value, std::string* error) const
{
    auto tool = findProgram("gsettings", m_environment);
    if (!tool) {
        if (error)
            *error = "gsettings not found";
        return false;
    }
    // The value is quoted as a GVariant string so gsettings reads it as a string, whatever
    // characters it holds.
    auto run = runCommand({*tool, "set", m_schema, key, gvariantStringLiteral(value)}, m_environment);
    return ranWell(run, "gsettings", error);
}

// The screen is ignored, so the same values come back for every screen. A missing key reads as an
// empty string through operator[], which parseGvariantString rejects, so that option is left out.
std::optional<DesktopImageOptions> GsettingsBackend::options(const Screen&)
{
    auto values = readSchema(nullptr);
    if (!values)
        return std::nullopt;
    DesktopImageOptions options;
    if (auto scaling = parseGvariantString((*values)["picture-options"]); scaling && isScalingName(*scaling))
        options[kScalingOption] = *scaling;
    if (auto color = parseGvariantString((*values)["primary-color"]); color && isColorText(*color))
        options[kColorOption] = *color;
    return options;
}

bool GsettingsBackend::setImage(const std::string& file, const Screen&, const DesktopImageOptions& options,
                                std::string* error)
{
    auto values = readSchema(error);
    if (!values)
        return false;
    // Options that fail their checks are skipped silently. A failed write stops here, before any
    // picture key changes.
    if (auto scaling = options.find(kScalingOption); scaling != options.end() && isScalingName(scaling->second))
        if (!write("picture-options", scaling->second, error))
            return false;
    if (auto color = options.find(kColorOption); color != options.end() && isColorText(color->second))
        if (!write("primary-color", color->second, error))
            return false;
    const std::string value =
        m_keysHoldUris ? QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded).toStdString()
                       : file;
    for (const auto& key : m_pictureKeys) {
        if (!values->count(key))
            continue; // an older schema without the dark variant
        if (!write(key, value, error))
            return false;
    }
    // gsettings reports success even where the write never reached the
    // store (dconf without a session bus): read it back.
    auto after = readSchema(error);
    if (!after)
        return false;
    // Compares the parsed stored text with the exact value written; a value that does not parse
    // compares as absent and fails.
    if (parseGvariantString((*after)[m_pictureKeys.front()]) != value) {
        if (error)
            *error = "the desktop did not keep " + m_pictureKeys.front();
        return false;
    }
    return true;
}

} // namespace veloran::workspace
