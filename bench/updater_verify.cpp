// Verifying a 50 MB update bundle against hashing the same bytes with BLAKE2b only.
// The ratio prehashed-verify / BLAKE2b-only shows what the signature check adds on
// top of the hash that the prehashed ("ED") form needs anyway.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "updater/minisign.hpp"

using namespace tevu::updater;

namespace {

constexpr size_t kBundleBytes = 50u << 20;

struct Fixture {
    std::string bundle;
    PublicKey key;
    Signature prehashed, legacy;

    // The order matters: libsodium is initialised before any other call into it, and the bundle,
    // key pair and key id are filled before sign() runs, because sign() reads the bundle and
    // copies the id into each signature.
    Fixture() : bundle(kBundleBytes, '\0') {
        if (sodium_init() < 0) std::abort();
        randombytes_buf(bundle.data(), bundle.size());
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        std::copy(pk, pk + 32, key.key.begin());
        randombytes_buf(key.key_id.data(), key.key_id.size());
        prehashed = sign(sk, true);
        legacy = sign(sk, false);
    }

    // Signs in two layers: first the bundle or its digest, then that signature followed by the
    // trusted comment. The first must be complete before the second is computed; with a 64-byte
    // signature and the 31-character comment, the second covers 95 bytes.
    Signature sign(const unsigned char* sk, bool prehash) const {
        Signature s;
        s.prehashed = prehash;
        s.key_id = key.key_id;
        s.trusted_comment = "tevu-desktop 0.3.8 linux-x86_64";
        auto data = reinterpret_cast<const unsigned char*>(bundle.data());
        if (prehash) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            // No key is passed, so this is plain BLAKE2b at its maximum 64-byte length, the same
            // call that BM_Blake2bOnly times.
            crypto_generichash(digest, sizeof digest, data, bundle.size(), nullptr, 0);
            crypto_sign_detached(s.signature.data(), nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(s.signature.data(), nullptr, data, bundle.size(), sk);
        }
        std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
        global += s.trusted_comment;
        crypto_sign_detached(s.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                             global.size(), sk);
        return s;
    }
};

// Built on the first call and shared by the three benchmarks. Each calls this before its timing
// loop, so generating and signing the bundle stays out of the measured time.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_Blake2bOnly(benchmark::State& state) {
    const auto& f = fixture();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    for (auto _ : state) {
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(f.bundle.data()),
                           f.bundle.size(), nullptr, 0);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bundle.size()));
}

void verify_with(benchmark::State& state, const Signature& sig) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = verify(f.key, sig, f.bundle);
        // An error from verify is reported as the benchmark's failure, so a rejected signature
        // isn't read as a timing.
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bundle.size()));
}

void BM_VerifyPrehashed(benchmark::State& state) { verify_with(state, fixture().prehashed); }
void BM_VerifyLegacy(benchmark::State& state) { verify_with(state, fixture().legacy); }

}  // namespace

BENCHMARK(BM_Blake2bOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPrehashed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
