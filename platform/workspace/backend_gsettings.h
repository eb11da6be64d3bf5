#pragma once

#include "platform/workspace/session_backends.h"

#include <optional>
#include <string>
#include <vector>

namespace veloran::workspace {

// GNOME and the desktops that keep their picture in GSettings, through the
// gsettings tool: GNOME and its relatives (org.gnome.desktop.background,
// picture-uri and, where the schema has it, picture-uri-dark), Cinnamon
// (org.cinnamon.desktop.background picture-uri) and MATE (org.mate.background
// picture-filename, a plain path). Options: picture-options and
// primary-color.
class GsettingsBackend final : public DesktopBackend {
public:
    static std::shared_ptr<GsettingsBackend> gnome(const Environment& environment);
    static std::shared_ptr<GsettingsBackend> cinnamon(const Environment& environment);
    static std::shared_ptr<GsettingsBackend> mate(const Environment& environment);

    GsettingsBackend(std::string name, std::string schema, std::vector<std::string> pictureKeys, bool keysHoldUris,
                     Environment environment);
    std::string name() const override { return m_name; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    using Values = std::map<std::string, std::string>;
    std::optional<Values> readSchema(std::string* error) const;
    bool write(const std::string& key, const std::string& value, std::string* error) const;

    std::string m_name;
    std::string m_schema;
    std::vector<std::string> m_pictureKeys; // the first one must exist
    bool m_keysHoldUris;
    Environment m_environment;
};

// GVariant text of a string, as `gsettings set` parses it.
std::string gvariantStringLiteral(const std::string& text);
// The string a GVariant text literal ('...' or "...") stands for; absent
// when `literal` is no string literal.
std::optional<std::string> parseGvariantString(const std::string& literal);

} // namespace veloran::workspace
