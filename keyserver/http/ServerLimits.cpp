/*
 * Reads the limits section of a property tree into ServerLimits: each key is optional and keeps
 * the member's default when absent, but otherwise must be a whole number within its range, or
 * loading throws std::invalid_argument. passwordSlots turns a passwordConcurrency of 0 into a
 * count derived from the cores.
 */
#include "keyserver/http/ServerLimits.h"

#include "keyserver/http/RequestHandler.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
// A whole number between `low` and `high`, or `fallback` when the key is absent.
unsigned long long number(const boost::property_tree::ptree& tree, const char* key, unsigned long long fallback,
                          unsigned long long low, unsigned long long high)
{
    const std::string path = std::string("limits.") + key;
    const auto text = tree.get_optional<std::string>(path);
    if (!text)
        return fallback;
    // Twelve digits at most, so stoull cannot overflow; signs, spaces and decimal points are
    // refused.
    if (text->empty() || text->size() > 12 || text->find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(path + " must be a whole number");
    const unsigned long long value = std::stoull(*text);
    if (value < low || value > high)
        throw std::invalid_argument(path + " must be between " + std::to_string(low) + " and " + std::to_string(high));
    return value;
}

std::chrono::seconds seconds(const boost::property_tree::ptree& tree, const char* key, std::chrono::seconds fallback)
{
    // Every timeout lies between 1 second and an hour.
    return std::chrono::seconds(number(tree, key, static_cast<unsigned long long>(fallback.count()), 1, 3600));
}
} // namespace

ServerLimits ServerLimits::load(const boost::property_tree::ptree& tree)
{
    ServerLimits l;
    l.handshakeTimeout = seconds(tree, "handshake_timeout", l.handshakeTimeout);
    l.headerTimeout = seconds(tree, "header_timeout", l.headerTimeout);
    l.bodyTimeout = seconds(tree, "body_timeout", l.bodyTimeout);
    l.minimumRate = number(tree, "minimum_rate", l.minimumRate, 1, 1ull << 30);
    l.idleTimeout = seconds(tree, "idle_timeout", l.idleTimeout);
    l.shutdownTimeout = seconds(tree, "shutdown_timeout", l.shutdownTimeout);
    l.headerLimit = number(tree, "header_limit", l.headerLimit, 1024, 1024 * 1024);
    // The handlers refuse anything larger than their own limit in any case.
    l.bodyLimit = number(tree, "body_limit", l.bodyLimit, 1024, RequestHandler::maxBodySize);
    l.maxConnections = number(tree, "max_connections", l.maxConnections, 1, 100000);
    const auto rate = [&](const char* key, double fallback) {
        // Bursts and rates are whole numbers from 1 to 1000000; a fractional default would be
        // truncated by the conversion.
        return static_cast<double>(number(tree, key, static_cast<unsigned long long>(fallback), 1, 1000000));
    };
    l.addressBurst = rate("password_address_burst", l.addressBurst);
    l.addressPerMinute = rate("password_address_per_minute", l.addressPerMinute);
    l.accountBurst = rate("password_account_burst", l.accountBurst);
    l.accountPerMinute = rate("password_account_per_minute", l.accountPerMinute);
    // 0 is allowed and lets passwordSlots pick the count.
    l.passwordConcurrency = static_cast<unsigned>(number(tree, "password_concurrency", l.passwordConcurrency, 0, 1024));
    // 0 turns the wait for a free slot off: admit then refuses at once when all slots are taken.
    l.passwordWait = std::chrono::milliseconds(
        number(tree, "password_wait_ms", static_cast<unsigned long long>(l.passwordWait.count()), 0, 60000));
    return l;
}

unsigned ServerLimits::passwordSlots() const
{
    if (passwordConcurrency)
        return passwordConcurrency;
    // hardware_concurrency may return 0, which is taken as one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One core is left free of password checks: 8 cores give 7 slots, 1 core gives 1.
    return std::max(1u, cores - 1);
}
