// The test release key, defined once in tests/CMakeLists.txt: the private key that signs
// the tests' releases and the public key that every updater built for the tests carries.
#pragma once

namespace vesk::test {

// The PEM file of the private key (tests/fixtures/release-key.pem).
inline constexpr const char* kTestReleaseKeyFile = VESK_TEST_RELEASE_KEY;
// Its public key, as the updater has it built in.
inline constexpr const char* kTestReleasePubKey = VESK_TEST_RELEASE_PUBKEY;

}  // namespace vesk::test
