#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaport {

// A map from text keys that keeps insertion order (the order of an item list
// is the order of transfer) with constant-time look-up. Item lists run to a
// million entries, so it stays flat: the keys back to back in one string, the
// values in one vector, and an open-addressing table of positions, about 24
// bytes per entry beside the key's characters and the value.
template <typename Value> class OrderedMap {
public:
    // A key and its value as iteration and operator[] give them; valid until the map changes.
    template <typename V> struct Ref {
        std::string_view first;
        V& second;

        friend bool operator==(const Ref& a, const Ref& b) { return a.first == b.first && a.second == b.second; }
    };
    using Entry = Ref<const Value>;

    template <typename V> class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Ref<V>;
        using reference = Ref<V>;
        using pointer = void;
        using difference_type = std::ptrdiff_t;

        using Map = std::conditional_t<std::is_const_v<V>, const OrderedMap, OrderedMap>;

        Iterator() = default;
        Iterator(Map* map, std::size_t position) : map_(map), position_(position) {}
        Ref<V> operator*() const { return {map_->keyAt(position_), map_->values_[position_]}; }
        Iterator& operator++()
        {
            ++position_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++position_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

    private:
        Map* map_ = nullptr;
        std::size_t position_ = 0;
    };
    using const_iterator = Iterator<const Value>;
    using iterator = Iterator<Value>;

    // Inserts at the end, or replaces the value in place when the key exists.
    Value& set(std::string_view key, Value value)
    {
        if (Value* found = find(key)) {
            *found = std::move(value);
            return *found;
        }
        if (values_.size() >= maxEntries) {
            throw std::length_error("too many entries");
        }
        keys_.append(key);
        keyEnds_.push_back(keys_.size());
        values_.push_back(std::move(value));
        if (values_.size() * 4 > slots_.size() * 3) {
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
        } else {
            place(values_.size() - 1);
        }
        return values_.back();
    }

    const Value* find(std::string_view key) const
    {
        const std::size_t position = positionOf(key);
        return position == npos ? nullptr : &values_[position];
    }
    Value* find(std::string_view key)
    {
        const std::size_t position = positionOf(key);
        return position == npos ? nullptr : &values_[position];
    }

    bool contains(std::string_view key) const { return positionOf(key) != npos; }
    std::optional<std::size_t> position(std::string_view key) const
    {
        const std::size_t found = positionOf(key);
        return found == npos ? std::nullopt : std::optional<std::size_t>(found);
    }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void clear()
    {
        keys_.clear();
        keyEnds_.clear();
        values_.clear();
        slots_.clear();
    }

    Entry operator[](std::size_t position) const { return {keyAt(position), values_[position]}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, values_.size()}; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, values_.size()}; }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
    {
        return a.keys_ == b.keys_ && a.keyEnds_ == b.keyEnds_ && a.values_ == b.values_;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // A slot holds position + 1; 0 is free.
    static constexpr std::size_t maxEntries = UINT32_MAX - 1;

    std::string_view keyAt(std::size_t position) const
    {
        const std::size_t from = position == 0 ? 0 : keyEnds_[position - 1];
        return std::string_view(keys_).substr(from, keyEnds_[position] - from);
    }

    std::size_t positionOf(std::string_view key) const
    {
        if (slots_.empty()) {
            return npos;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = std::hash<std::string_view>{}(key)&mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) {
                return npos;
            }
            if (keyAt(held - 1) == key) {
                return held - 1;
            }
        }
    }

    void place(std::size_t position)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = std::hash<std::string_view>{}(keyAt(position)) & mask;
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = static_cast<std::uint32_t>(position + 1);
    }

    void rehash(std::size_t slotCount)
    {
        slots_.assign(slotCount, 0);
        for (std::size_t position = 0; position < values_.size(); ++position) {
            place(position);
        }
    }

    std::string keys_;
    std::vector<std::size_t> keyEnds_;
    std::vector<Value> values_;
    std::vector<std::uint32_t> slots_;
};

} // namespace tessaport
