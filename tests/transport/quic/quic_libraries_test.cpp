// The QUIC stack opened when the first QUIC connection needs it: the reasons given when one of its
// libraries cannot be opened or lacks a function, and GnuTLS set up by the opening.
#include "transport/quic/quic_libraries.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <gnutls/gnutls.h>

#include "support/scoped_death_test_style.h"
#include "support/scoped_env.h"

namespace vesk::transport::quic {
namespace {

TEST(QuicLibraries, OpensTheInstalledLibraries) {
  auto loaded = load_quic_libraries();
  EXPECT_TRUE(loaded) << loaded.error();
}

TEST(QuicLibraries, FailuresNameTheLibraryAndTheLoadersReason) {
  const QuicLibrarySonames installed = installed_quic_library_sonames();
  const char* missing = "libvesk-no-such-library.so.2";
  const std::string not_found = ": libvesk-no-such-library.so.2: cannot open shared object file: No such file or directory";
  struct Case {
    QuicLibrarySonames sonames;
    std::string error;
  };
  const Case cases[] = {
      {{missing, installed.ngtcp2, installed.ngtcp2_crypto_gnutls}, "Failed to load libgnutls" + not_found},
      {{installed.gnutls, missing, installed.ngtcp2_crypto_gnutls}, "Failed to load libngtcp2" + not_found},
      {{installed.gnutls, installed.ngtcp2, missing}, "Failed to load libngtcp2_crypto_gnutls" + not_found},
  };
  for (const auto& c : cases) {
    auto opened = open_quic_libraries_as(c.sonames);
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error(), c.error);
  }
  // A library that lacks the functions: ngtcp2 in the place of GnuTLS.
  auto other = open_quic_libraries_as({installed.ngtcp2, installed.ngtcp2, installed.ngtcp2_crypto_gnutls});
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().starts_with("Failed to load libgnutls: ")) << other.error();
  EXPECT_NE(other.error().find("undefined symbol: gnutls_"), std::string::npos) << other.error();
}

// A host may switch the TLS library's implicit set-up off; opening the QUIC libraries sets it up all
// the same. The child starts afresh so that it loads the library with the switch in force.
TEST(QuicLibrariesDeathTest, OpeningSetsUpTheTlsLibrary) {
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  {
    vesk_test::ScopedEnv no_implicit_init("GNUTLS_NO_IMPLICIT_INIT", "1");
    EXPECT_EXIT(
        {
          gnutls_session_t before = nullptr;
          if (gnutls_init(&before, GNUTLS_CLIENT) == GNUTLS_E_SUCCESS) std::exit(2);  // the switch had no effect
          if (!load_quic_libraries()) std::exit(3);
          gnutls_session_t session = nullptr;
          const bool usable = gnutls_init(&session, GNUTLS_CLIENT) == GNUTLS_E_SUCCESS;
          if (usable) gnutls_deinit(session);
          std::exit(usable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vesk::transport::quic
