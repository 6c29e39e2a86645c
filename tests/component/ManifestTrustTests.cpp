// The manifest's integrity check: the digest is SHA-256 as published, and
// a sealed text gives back exactly what was sealed while any change to it
// is refused.
#include "component/ManifestTrust.h"
#include "component/Sha256.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vidmorph::test {
namespace {

TEST(Sha256, PublishedVectors)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ManifestSeal, AnyChangeIsSeen)
{
    const std::string text = "{\"vidmorph_manifest\": 1, \"entries\": [\n  {\"output\": \"/out/a.mp4\"}\n ]}\n";
    const std::string sealed = SealedManifestText(text);
    EXPECT_EQ(UnsealedManifestText(sealed), text);
    EXPECT_THROW(UnsealedManifestText(text), std::runtime_error);
    for (size_t at : {size_t(3), size_t(20), sealed.size() - 20, sealed.size() - 1}) {
        std::string edited = sealed;
        edited[at] = edited[at] == 'x' ? 'y' : 'x';
        EXPECT_THROW(UnsealedManifestText(edited), std::runtime_error) << at;
    }
    EXPECT_THROW(UnsealedManifestText(sealed + " "), std::runtime_error);
}

} // namespace
} // namespace vidmorph::test
