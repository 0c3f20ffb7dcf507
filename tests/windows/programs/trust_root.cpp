// trust_root <PEM file>: adds the certificate in the file to the local machine's trusted
// root store. Tests run it in their Wine prefix so that the Windows HTTPS client trusts
// the test servers, as a player's system trusts a public CA; nothing outside the prefix
// changes. Every test process makes a CA of its own, so expired ones of the same name are
// removed on the way: the store stays as small as the CAs' few days of validity allow.
#include <windows.h>

#include <wincrypt.h>  // needs windows.h first

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Removes the certificates in store that carry the subject of cert and have expired.
void removeExpiredNamesakes(HCERTSTORE store, PCCERT_CONTEXT cert) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  PCCERT_CONTEXT it = nullptr;
  while ((it = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                          &cert->pCertInfo->Subject, it)) != nullptr) {
    if (CompareFileTime(&it->pCertInfo->NotAfter, &now) < 0) {
      // Deleting frees the context, so the search goes on from a duplicate of it.
      PCCERT_CONTEXT doomed = CertDuplicateCertificateContext(it);
      CertDeleteCertificateFromStore(doomed);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_root <PEM file>\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  if (!in || pem.empty()) {
    std::fputs("trust_root: cannot read the certificate file\n", stderr);
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_root: not a PEM certificate (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "trust_root: cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT cert = nullptr;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, &cert);
  const DWORD error = GetLastError();
  if (added) {
    removeExpiredNamesakes(store, cert);
    CertFreeCertificateContext(cert);
  }
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "trust_root: cannot add the certificate (%lu)\n", error);
    return 1;
  }
  return 0;
}
