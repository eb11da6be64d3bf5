/*
 * Wraps an nlohmann::json document in a cheap read-only handle. parse keeps the whole document in
 * a shared_ptr, and each Value holds that pointer plus a pointer to one node inside it. A member
 * read through operator[] therefore stays valid as long as any Value from the same document
 * exists.
 */
#include "platform/json/json_value.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace veloran::json {

Value Value::parse(std::string_view bytes)
{
    // With exceptions off, bad bytes give a discarded value, which is neither object nor array, so
    // the result is null.
    auto document = std::make_shared<nlohmann::json>(nlohmann::json::parse(bytes, nullptr, false));
    if (!document->is_object() && !document->is_array())
        return {};
    const nlohmann::json* root = document.get();
    return Value(std::move(document), root);
}

Value Value::operator[](const std::string& key) const
{
    if (!isObject())
        return {};
    auto found = m_node->find(key);
    if (found == m_node->end())
        return {};
    // The child shares m_document, which keeps &*found valid.
    return Value(m_document, &*found);
}

std::string Value::text() const
{
    if (!m_node)
        return {};
    switch (m_node->type()) {
    case nlohmann::json::value_t::string:
        return m_node->get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
        return m_node->get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
        return std::to_string(m_node->get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(m_node->get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
        // Sixteen significant digits: the short form of every usual value
        // ("1.5", "0.1", "2" for 2.0), as the platform's numbers print, and
        // always with a "." whatever the user's locale.
        char buffer[40];
        // to_chars ignores the locale. 0.1 prints "0.1" because 16 digits round off its binary
        // tail, and 40 bytes cover the longest general form.
        auto end = std::to_chars(buffer, buffer + sizeof buffer, m_node->get<double>(), std::chars_format::general, 16);
        return std::string(buffer, end.ptr);
    }
    // null, objects, arrays and any other kind give the empty text.
    default:
        return {};
    }
}

bool Value::isNull() const
{
    return !m_node || m_node->is_null();
}
bool Value::isObject() const
{
    return m_node && m_node->is_object();
}
bool Value::isArray() const
{
    return m_node && m_node->is_array();
}
bool Value::isText() const
{
    return m_node && m_node->is_string();
}
bool Value::isNumber() const
{
    return m_node && m_node->is_number();
}

} // namespace veloran::json
