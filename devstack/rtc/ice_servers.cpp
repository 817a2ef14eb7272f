/*
 * Parses the ICE-server JSON array into LiveKit ICEServer messages and throws IceServersError at
 * the first bad entry, naming it by a 1-based index. Each entry needs at least one stun:, turn: or
 * turns: URL. username and credential are optional but must be strings when present, and an absent
 * one becomes an empty string.
 */
#include "rtc/ice_servers.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorva::devstack {

namespace {

bool isIceUrl(const std::string& url) {
    for (const char* scheme : {"stun:", "turn:", "turns:"}) {
        // A scheme with nothing after it is refused: "stun:" fails, "stun:host" passes. Matching
        // is case-sensitive.
        if (url.rfind(scheme, 0) == 0 && url.size() > std::char_traits<char>::length(scheme)) {
            return true;
        }
    }
    return false;
}

std::string optionalString(const nlohmann::json& entry, const char* key, std::size_t index) {
    const auto it = entry.find(key);
    if (it == entry.end()) {
        return {};
    }
    if (!it->is_string()) {
        throw IceServersError("ICE server " + std::to_string(index) + ": \"" + key +
                              "\" is not a string");
    }
    return it->get<std::string>();
}

}  // namespace

std::vector<livekit::ICEServer> parseIceServers(const QByteArray& json) {
    // The non-throwing parse yields a discarded value for invalid text, which is not an array and
    // so gets the same error as valid JSON of another type.
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_array()) {
        throw IceServersError("the ICE servers are not a JSON array");
    }
    std::vector<livekit::ICEServer> servers;
    std::size_t index = 0;
    for (const auto& entry : document) {
        // Incremented before the checks so that messages count entries from 1.
        ++index;
        if (!entry.is_object()) {
            throw IceServersError("ICE server " + std::to_string(index) + " is not an object");
        }
        livekit::ICEServer server;
        const auto urls = entry.find("urls");
        // A missing urls value or one of another type adds no URL and ends at the no-URL error
        // below.
        if (urls != entry.end() && urls->is_string()) {
            server.add_urls(urls->get<std::string>());
        } else if (urls != entry.end() && urls->is_array()) {
            for (const auto& url : *urls) {
                if (!url.is_string()) {
                    throw IceServersError("ICE server " + std::to_string(index) +
                                          ": a URL is not a string");
                }
                server.add_urls(url.get<std::string>());
            }
        }
        if (server.urls().empty()) {
            throw IceServersError("ICE server " + std::to_string(index) + " has no URL");
        }
        for (const std::string& url : server.urls()) {
            if (!isIceUrl(url)) {
                throw IceServersError("ICE server " + std::to_string(index) +
                                      ": not a stun:, turn: or turns: URL: " + url);
            }
        }
        server.set_username(optionalString(entry, "username", index));
        server.set_credential(optionalString(entry, "credential", index));
        servers.push_back(std::move(server));
    }
    return servers;
}

}  // namespace quorva::devstack
