#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace veloran::json {

// A read-only JSON value: object, array, text, number, Boolean or null.
// Copies are cheap; a member read shares the document it came from.
class Value {
public:
    // null
    Value() = default;

    // A document from response bytes. Only an object or an array at the top
    // counts; empty bytes, bytes that do not parse and a bare text, number or
    // Boolean give null.
    static Value parse(std::string_view bytes);

    // The member under `key` of an object; null when it has none, and for
    // every other kind of value.
    Value operator[](const std::string& key) const;
    Value key(const std::string& name) const { return (*this)[name]; }

    // A text unchanged; a number in its usual decimal form ("20190515",
    // "1.5"); "true" or "false"; the empty text for null, an array or an object.
    std::string text() const;

    bool isNull() const;
    bool isObject() const;
    bool isArray() const;
    bool isText() const;
    bool isNumber() const;

private:
    Value(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node)
        : m_document(std::move(document)), m_node(node)
    {
    }

    std::shared_ptr<const nlohmann::json> m_document;
    const nlohmann::json* m_node = nullptr; // inside m_document; null means a JSON null
};

} // namespace veloran::json
