#pragma once
// One value of the TOML subset that binding files use: a string, a 64-bit integer,
// a boolean, an array of values of any kinds, or a table. Equality compares the
// kind and the payload (arrays in order, tables as maps).
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace lirm {

class TOMLValue {
public:
    using Array = std::vector<TOMLValue>;
    // Keys in UTF-8 byte order, which is the order of their Unicode scalars.
    using Table = std::map<std::string, TOMLValue>;

    enum class Kind { string, integer, boolean, array, table };

    static TOMLValue string(std::string value);
    static TOMLValue integer(std::int64_t value);
    static TOMLValue boolean(bool value);
    static TOMLValue array(Array value);
    static TOMLValue table(Table value);

    Kind kind() const;

    // The payload when the value is of that kind, else nullptr.
    const std::string* stringValue() const;
    const std::int64_t* integerValue() const;
    const bool* boolValue() const;
    const Array* arrayValue() const;
    const Table* tableValue() const;
    Table* tableValue();

    bool operator==(const TOMLValue& other) const;

private:
    using Storage = std::variant<std::string, std::int64_t, bool, Array, Table>;
    explicit TOMLValue(Storage storage);

    Storage storage_;
};

using TOMLArray = TOMLValue::Array;
using TOMLTable = TOMLValue::Table;

} // namespace lirm
