#include "shared-signin/src/trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace velmo::signin {

namespace {

STACK_OF(X509_INFO) * as_entries(void* entries) {
    return static_cast<STACK_OF(X509_INFO)*>(entries);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool TrustBundle::Identity::operator==(const Identity& other) const {
    return dev == other.dev && ino == other.ino && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

bool TrustBundle::identify(const std::string& path, Identity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    out.modified = st.st_mtim;
    out.changed = st.st_ctim;
    return true;
}

// Read and added the way the TLS library reads a bundle file for a connection: every PEM entry
// of the file, in order; no certificate or list at all fails the file.
std::shared_ptr<const TrustBundle> TrustBundle::read(const std::string& path) {
    std::shared_ptr<TrustBundle> bundle(new TrustBundle());
    bundle->path_ = path;
    // Taken before reading: a change while the file is read shows as a change afterwards.
    if (!identify(path, bundle->identity_)) return nullptr;
    BIO* in = BIO_new_file(path.c_str(), "r");
    if (in) {
        bundle->entries_ =
            PEM_X509_INFO_read_bio_ex(in, nullptr, nullptr, const_cast<char*>(""), nullptr, nullptr);
        BIO_free(in);
    }
    ERR_clear_error();
    STACK_OF(X509_INFO)* entries = as_entries(bundle->entries_);
    if (!entries) return nullptr;
    bool any = false;
    for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
        const X509_INFO* entry = sk_X509_INFO_value(entries, i);
        any = any || entry->x509 || entry->crl;
    }
    if (!any) return nullptr;
    return bundle;
}

TrustBundle::~TrustBundle() {
    if (entries_) sk_X509_INFO_pop_free(as_entries(entries_), X509_INFO_free);
}

bool TrustBundle::unchanged() const {
    Identity now;
    return identify(path_, now) && now == identity_;
}

bool TrustBundle::add_to(void* ssl_ctx) const {
    X509_STORE* to = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!to) return false;
    // Only read here: the entries are complete before any connection is given them. As in the
    // library's own reading, a failed addition ends it, and what was added by then stands.
    STACK_OF(X509_INFO)* entries = as_entries(entries_);
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
        const X509_INFO* entry = sk_X509_INFO_value(entries, i);
        if (entry->x509) {
            if (!X509_STORE_add_cert(to, entry->x509)) break;
            ++added;
        }
        if (entry->crl) {
            if (!X509_STORE_add_crl(to, entry->crl)) break;
            ++added;
        }
    }
    return added > 0;
}

}  // namespace velmo::signin
