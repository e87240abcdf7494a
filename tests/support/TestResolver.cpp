// A resolver the test controls, preloaded into a program under test
// (LD_PRELOAD): with TW_TEST_ROUTE="NAME:PORT=TARGETPORT" in the environment,
// the host NAME resolves to 127.0.0.42 and a connection to 127.0.0.42:PORT
// goes to 127.0.0.1:TARGETPORT instead, so a program that connects to a
// host name of its own (the built-in service host on port 21) reaches a
// server of the test. Every other name and connection is the system's.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kRoutedAddress[] = "127.0.0.42";

struct Route {
    std::string name;
    unsigned port = 0;
    unsigned target = 0;
};

bool ReadRoute(Route& route)
{
    const char* text = std::getenv("TW_TEST_ROUTE");
    if (!text)
        return false;
    const std::string value = text;
    const auto colon = value.find(':');
    const auto equals = value.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos)
        return false;
    route.name = value.substr(0, colon);
    route.port = static_cast<unsigned>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
    route.target = static_cast<unsigned>(std::strtoul(value.c_str() + equals + 1, nullptr, 10));
    return true;
}

template <class Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// Present when the resolver is loaded, so a test can tell.
int tw_test_resolver_loaded = 1;

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = Next<Real>("getaddrinfo");
    Route route;
    if (node && ReadRoute(route) && strcasecmp(node, route.name.c_str()) == 0) {
        struct addrinfo numeric = {};
        if (hints)
            numeric = *hints;
        numeric.ai_family = AF_INET;
        numeric.ai_flags = (numeric.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
        return real(kRoutedAddress, service, &numeric, result);
    }
    return real(node, service, hints, result);
}

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    using Real = int (*)(int, const struct sockaddr*, socklen_t);
    static const Real real = Next<Real>("connect");
    Route route;
    if (address && ReadRoute(route)) {
        in_addr routed = {};
        inet_pton(AF_INET, kRoutedAddress, &routed);
        if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
            sockaddr_in to;
            std::memcpy(&to, address, sizeof to);
            if (to.sin_addr.s_addr == routed.s_addr && ntohs(to.sin_port) == route.port) {
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<uint16_t>(route.target));
                return real(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
            sockaddr_in6 to;
            std::memcpy(&to, address, sizeof to);
            if (IN6_IS_ADDR_V4MAPPED(&to.sin6_addr) && std::memcmp(&to.sin6_addr.s6_addr[12], &routed, 4) == 0
                && ntohs(to.sin6_port) == route.port) {
                const in_addr loopback = {htonl(INADDR_LOOPBACK)};
                std::memcpy(&to.sin6_addr.s6_addr[12], &loopback, 4);
                to.sin6_port = htons(static_cast<uint16_t>(route.target));
                return real(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
    }
    return real(fd, address, length);
}

} // extern "C"
