// RSA key generation with Nettle's prime construction, handed to OpenSSL as an ordinary key.
//
// OpenSSL 3 generates two-prime keys of 2048 bits and more by the FIPS 186-4 method with 64
// Miller-Rabin rounds per prime and a constant-time gcd for every candidate: about 200 ms median
// (up to 700 ms) for one RSA-2048 key here, most of an issuance's CPU time. Nettle builds its
// primes by Pocklington's construction, which proves them prime: about 60 ms median for the same
// key. Randomness comes from OpenSSL's generator either way.
#pragma once

#include "core/result.h"
#include "crypto/private_key.h"

namespace quillon::crypto {

// A new RSA key of `bits` bits (at least 1024) with public exponent 65537.
core::Result<PrivateKey> GenerateRsaKey(unsigned bits);

}  // namespace quillon::crypto
