#include "store.h"

namespace kora::run {

namespace {

constexpr const char* kServerSchemes[] = {"postgresql://", "postgres://"};

} // namespace

bool IsServerTarget(const std::string& target) {
    for (const char* scheme : kServerSchemes) {
        if (target.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string ShownTarget(const std::string& target) {
    if (!IsServerTarget(target)) {
        return target;
    }
    // postgresql://user:password@host/... : the password between the first ':' after the
    // scheme and the '@' of the authority.
    const std::size_t begin = target.find("://") + 3;
    const std::size_t end = target.find_first_of("/?", begin);
    const std::size_t at = target.rfind('@', end == std::string::npos ? target.size() : end);
    if (at == std::string::npos || at < begin) {
        return target;
    }
    const std::size_t colon = target.find(':', begin);
    if (colon == std::string::npos || colon > at) {
        return target;
    }
    return target.substr(0, colon) + target.substr(at);
}

std::unique_ptr<Store> OpenStore(const std::string& target, bool write, std::string& error) {
    return IsServerTarget(target) ? OpenPostgresStore(target, error)
                                  : OpenSqliteStore(target, write, error);
}

} // namespace kora::run
