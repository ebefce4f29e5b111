// A trust bundle read once and handed to each new TLS connection, so that reading it (some 20 ms
// for the system bundle) is not paid on the connection's path.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

namespace velmo::signin {

// The certificates and revocation lists of one bundle file, in the file's order, as they were when
// it was read.
class TrustBundle {
public:
    // Null when the file cannot be read whole: a connection then reads it itself and fails as
    // it always would.
    static std::shared_ptr<const TrustBundle> read(const std::string& path);

    TrustBundle(const TrustBundle&) = delete;
    TrustBundle& operator=(const TrustBundle&) = delete;
    ~TrustBundle();

    const std::string& path() const { return path_; }
    // The path still names the file that was read: same file, size and change times.
    bool unchanged() const;
    // Adds every certificate and list to the trust store of a TLS context (an OpenSSL SSL_CTX).
    bool add_to(void* ssl_ctx) const;

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    static bool identify(const std::string& path, Identity& out);

    TrustBundle() = default;
    std::string path_;
    Identity identity_;
    void* entries_ = nullptr;  // STACK_OF(X509_INFO), never changed once read
};

}  // namespace velmo::signin
