#pragma once

#include <string>

namespace veloran::test {

// A fresh temporary folder that becomes XDG_DATA_HOME (and XDG_CONFIG_HOME,
// and a private XDG_RUNTIME_DIR) for the test's life; removed afterwards.
class TempLibrary {
public:
    TempLibrary();
    ~TempLibrary();
    TempLibrary(const TempLibrary&) = delete;
    TempLibrary& operator=(const TempLibrary&) = delete;

    const std::string& root() const { return m_root; }
    // The program's Library folder inside it, without a trailing "/".
    std::string library() const;
    // library() + "/" + relative
    std::string path(const std::string& relative) const;

private:
    std::string m_root;
};

} // namespace veloran::test
