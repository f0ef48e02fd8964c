#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>

namespace lumivane::settings {

// An object's members by key in constant time, for building or merging large
// objects: the ordered object itself searches its members one by one, which
// makes a document of many keys quadratic. New keys go at the end, as
// operator[] puts them.
class ObjectIndex {
public:
    using Json = nlohmann::ordered_json;

    explicit ObjectIndex(Json& object) : obj_(&object.get_ref<Json::object_t&>()) {
        at_.reserve(obj_->size());
        for (std::size_t i = 0; i < obj_->size(); ++i)
            at_.emplace(members()[i].first, i);
    }

    // The member's value, a new null member when there is none. The reference
    // holds until the next new key.
    Json& operator[](const std::string& key) {
        const auto [it, added] = at_.emplace(key, obj_->size());
        if (added)
            obj_->Container::emplace_back(key, nullptr);
        return members()[it->second].second;
    }

private:
    Json::object_t::Container& members() { return *obj_; }

    Json::object_t* obj_;
    std::unordered_map<std::string, std::size_t> at_;
};

} // namespace lumivane::settings
