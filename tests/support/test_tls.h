// A test certificate authority and a server certificate for 127.0.0.1 (and localhost),
// made once per test process by scripts/lib/make-tls (the openssl command; ECDSA P-256,
// signatures that Wine accepts). Clients trust the CA through SSL_CERT_FILE; servers present
// the server certificate.
#pragma once

#include <string>

namespace vesk::test {

struct TestTls {
  std::string caCert;      // PEM file of the CA certificate
  std::string serverCert;  // PEM file of the server certificate (signed by the CA)
  std::string serverKey;   // PEM file of its private key
};

const TestTls& testTls();
// Another CA and server certificate of the same kind, made once per test process; nothing
// ever trusts this CA.
const TestTls& untrustedTls();

// Points SSL_CERT_FILE at the test CA, for clients made in this process from now on.
void trustTestCA();

}  // namespace vesk::test
