// A self-signed certificate made for one test run, valid for "localhost" and 127.0.0.1, with its
// private key; both in PEM. The certificate is also the only root a test client trusts.
#pragma once

#include <string>

namespace vesk::transport::auth::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// Made once per process and kept.
const TestCertificate& loopback_certificate();

}  // namespace vesk::transport::auth::testing
