#pragma once

#include <string>

namespace veloran::test {

// A fresh temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A fresh temporary folder that becomes XDG_DATA_HOME (and XDG_CONFIG_HOME,
// and a private XDG_RUNTIME_DIR) for the test's life; removed afterwards.
class TempLibrary {
public:
    TempLibrary();
    TempLibrary(const TempLibrary&) = delete;
    TempLibrary& operator=(const TempLibrary&) = delete;

    const std::string& root() const { return m_root; }
    // The program's Library folder inside it, without a trailing "/".
    std::string library() const;
    // library() + "/" + relative
    std::string path(const std::string& relative) const;

private:
    TempFolder m_folder;
    std::string m_root = m_folder.path();
};

} // namespace veloran::test
