#include "Encryption/DriveNameCipher.h"

#include "Encryption/CryptoError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "CloudRecords/DriveFile.h"
#include "Store/Item.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(DriveNameCipherTest, ItemsOfAnEncryptedDriveOpenWithTheRealCipher) {
    SymmetricKey mk = SymmetricKey::random();
    SymmetricKey nameKey = TDKeys::nameKey(mk);
    DriveNameCipher cipher = DriveNameCipher::forMasterKey(mk);
    ASSERT_TRUE(cipher.hasNameKey());

    DriveFile f;
    f.id = "id1";
    f.name = TDNames::encName("Résumé.pdf", nameKey);
    f.mimeType = "application/pdf";
    f.size = TDE1::ciphertextSize(1234);
    f.parents = std::vector<std::string>{"root"};
    f.appProperties = std::map<std::string, std::string>{{"tdEnc", "1"}, {"tdSize", TDNames::encSize(1234, nameKey)}};
    Item item = Item::fromDrive(f, cipher);
    EXPECT_TRUE(item.isEncrypted);
    EXPECT_EQ(item.name, "Résumé.pdf");
    EXPECT_EQ(item.encName, f.name);
    EXPECT_EQ(item.size, 1234);

    // A name sealed as a size does not open as a name, and the store keeps the cloud name.
    f.name = TDNames::encSize(7, nameKey);
    EXPECT_THROW(cipher.decName(f.name), CryptoError);
    EXPECT_EQ(Item::fromDrive(f, cipher).name, f.name);

    // Locked: no key, cloud names, sizes from the stored length.
    DriveNameCipher locked;
    EXPECT_FALSE(locked.hasNameKey());
    EXPECT_EQ(locked.plaintextSize(TDE1::ciphertextSize(1234)), 1234);
    EXPECT_THROW(locked.decName("x"), std::logic_error);
}

}  // namespace
}  // namespace tarvel
