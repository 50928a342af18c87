/*
 * Wraps a variant whose alternative index doubles as the kind. The factories pick the alternative
 * by index, and the getters ask for the same index and return a pointer into the value, or nullptr
 * for another kind. Such a pointer lasts only until the value is assigned to or destroyed.
 */
#include "LirmCore/TOML/TOMLValue.hpp"

#include <utility>

namespace lirm {

TOMLValue::TOMLValue(Storage storage) : storage_(std::move(storage)) {}

TOMLValue TOMLValue::string(std::string value) {
    return TOMLValue(Storage(std::in_place_index<0>, std::move(value)));
}

TOMLValue TOMLValue::integer(std::int64_t value) {
    return TOMLValue(Storage(std::in_place_index<1>, value));
}

TOMLValue TOMLValue::boolean(bool value) {
    return TOMLValue(Storage(std::in_place_index<2>, value));
}

TOMLValue TOMLValue::array(Array value) {
    return TOMLValue(Storage(std::in_place_index<3>, std::move(value)));
}

TOMLValue TOMLValue::table(Table value) {
    return TOMLValue(Storage(std::in_place_index<4>, std::move(value)));
}

// Holds because Kind lists its names in the order of Storage's alternatives; reordering one
// without the other would mislabel values.
TOMLValue::Kind TOMLValue::kind() const {
    return static_cast<Kind>(storage_.index());
}

const std::string* TOMLValue::stringValue() const {
    return std::get_if<0>(&storage_);
}

const std::int64_t* TOMLValue::integerValue() const {
    return std::get_if<1>(&storage_);
}

const bool* TOMLValue::boolValue() const {
    return std::get_if<2>(&storage_);
}

const TOMLValue::Array* TOMLValue::arrayValue() const {
    return std::get_if<3>(&storage_);
}

const TOMLValue::Table* TOMLValue::tableValue() const {
    return std::get_if<4>(&storage_);
}

TOMLValue::Table* TOMLValue::tableValue() {
    return std::get_if<4>(&storage_);
}

bool TOMLValue::operator==(const TOMLValue& other) const {
    return storage_ == other.storage_;
}

} // namespace lirm
