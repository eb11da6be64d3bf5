/*
 * Reads and sets the Plasma wallpaper by sending JavaScript to plasmashell's evaluateScript over
 * the session bus. Each script starts with screenDesktopsScript, which picks the desktops of one
 * screen. For options it then prints FillMode and Color lines to parse. For setImage it writes the
 * plugin, scaling, colour and image. javaScriptStringLiteral quotes each string value placed in a
 * script, and kFillModes maps between FillMode numbers and scaling names in both directions.
 */
#include "platform/workspace/backend_kde.h"

#include "platform/workspace/backend_dbus.h"

#include <QUrl>

#include <cstdio>

namespace veloran::workspace {
namespace {

// org.kde.image's FillMode holds Qt's Image.fillMode values.
struct FillMode {
    int value;
    const char* scaling;
};
// Values 3, 4 and 5 all read as wallpaper; fillModeFor returns the first match, so writing
// wallpaper always stores 3.
constexpr FillMode kFillModes[] = {
    {0, "stretched"}, {1, "scaled"}, {2, "zoom"}, {3, "wallpaper"}, {4, "wallpaper"}, {5, "wallpaper"}, {6, "centered"},
};

std::optional<int> fillModeFor(const std::string& scaling)
{
    // spanned has no entry of its own and is written as 2, so it reads back as zoom.
    if (scaling == "spanned")
        return 2;
    for (const auto& mode : kFillModes)
        if (scaling == mode.scaling)
            return mode.value;
    return std::nullopt;
}

// KConfig keeps colours as "r,g,b"; a script may also hand back "#rrggbb".
std::optional<std::string> colorFromConfig(const std::string& text)
{
    if (isColorText(text))
        return text;
    int r, g, b;
    char tail;
    // Needs exactly three numbers with nothing after them, since any trailing character fills tail
    // and makes sscanf return 4. Example: "255,128,0" gives #ff8000.
    if (std::sscanf(text.c_str(), "%d,%d,%d%c", &r, &g, &b, &tail) != 3)
        return std::nullopt;
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
        return std::nullopt;
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", r, g, b);
    return std::string(out);
}

// Calls evaluateScript with the script as its one argument and blocks for the reply, up to
// kDbusTimeoutMs.
QDBusMessage evaluate(const QDBusConnection& bus, const std::string& script)
{
    auto message =
        QDBusMessage::createMethodCall("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript");
    message << QString::fromStdString(script);
    return callBlocking(bus, message);
}

// Sets `chosen` to the desktops of the screen that Qt names `connector`, one
// per activity. Plasma before screenForConnector, or naming the screen
// otherwise, gives its first screen's.
std::string screenDesktopsScript(const std::string& connector)
{
    // Picks the lowest screen number among the desktops, then switches to the wanted screen if any
    // desktop is on it. Example: desktops on screens 1 and 0 with wanted -1 choose screen 0.
    return "var connector = " + javaScriptStringLiteral(connector) +
           ";\n"
           "var all = desktops();\n"
           "var wanted = typeof screenForConnector === \"function\" ? screenForConnector(connector) : -1;\n"
           "var screenId = -1;\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    if (all[i].screen >= 0 && (screenId < 0 || all[i].screen < screenId))\n"
           "        screenId = all[i].screen;\n"
           "}\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    if (wanted >= 0 && all[i].screen == wanted)\n"
           "        screenId = wanted;\n"
           "}\n"
           "var chosen = [];\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    if (screenId >= 0 && all[i].screen == screenId)\n"
           "        chosen.push(all[i]);\n"
           "}\n";
}

} // namespace

std::string javaScriptStringLiteral(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line in older JavaScript engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes already covered by the escape.
            i += 2;
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

// Reads only the first chosen desktop; an unset FillMode prints 2 and an unset Color prints an
// empty value.
std::string plasmaReadOptionsScript(const std::string& connector)
{
    return screenDesktopsScript(connector) +
           "var d = chosen[0];\n"
           "if (d) {\n"
           "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
           "    print(\"FillMode=\" + d.readConfig(\"FillMode\", 2) + \"\\n\");\n"
           "    print(\"Color=\" + d.readConfig(\"Color\", \"\") + \"\\n\");\n"
           "}\n";
}

// Every chosen desktop gets the image plugin, then FillMode and Color when given and accepted,
// then the image. A scaling name fillModeFor does not know writes no FillMode.
std::string plasmaSetImageScript(const std::string& file, const std::string& connector,
                                 const DesktopImageOptions& options)
{
    const std::string url =
        QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded).toStdString();
    std::string script = "var image = " + javaScriptStringLiteral(url) + ";\n";
    script += screenDesktopsScript(connector);
    script += "for (var i = 0; i < chosen.length; i++) {\n"
              "    var d = chosen[i];\n"
              "    d.wallpaperPlugin = \"org.kde.image\";\n"
              "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n";
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        if (auto mode = fillModeFor(scaling->second))
            script += "    d.writeConfig(\"FillMode\", " + std::to_string(*mode) + ");\n";
    if (auto color = options.find(kColorOption); color != options.end() && isColorText(color->second))
        script += "    d.writeConfig(\"Color\", " + javaScriptStringLiteral(color->second) + ");\n";
    script += "    d.writeConfig(\"Image\", image);\n"
              "}\n";
    return script;
}

std::optional<DesktopImageOptions> KdeBackend::options(const Screen& screen)
{
    auto bus = sessionBus(m_environment);
    if (!bus)
        return std::nullopt;
    QDBusMessage reply = evaluate(*bus, plasmaReadOptionsScript(screen.name));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    DesktopImageOptions options;
    // Older Plasma returns nothing from the script: then the options stay empty.
    const QString output = reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    // Each printed line is KEY=value. FillMode digits after the 9-character prefix are read with
    // atoi and kept only when they match a table entry and are not empty. Example: FillMode=6
    // gives centered.
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        const std::string text = line.trimmed().toStdString();
        if (text.rfind("FillMode=", 0) == 0) {
            int value = std::atoi(text.c_str() + 9);
            for (const auto& mode : kFillModes)
                if (mode.value == value && text.size() > 9)
                    options[kScalingOption] = mode.scaling;
        } else if (text.rfind("Color=", 0) == 0) {
            if (auto color = colorFromConfig(text.substr(6)))
                options[kColorOption] = *color;
        }
    }
    return options;
}

bool KdeBackend::setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                          std::string* error)
{
    auto bus = sessionBus(m_environment);
    if (!bus) {
        if (error)
            *error = "no session bus";
        return false;
    }
    // Success means plasmashell answered without a D-Bus error; the wallpaper is not read back.
    QDBusMessage reply = evaluate(*bus, plasmaSetImageScript(file, screen.name, options));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = "plasmashell: " + reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

} // namespace veloran::workspace
