// The texture lookup over the container's edge cases, in both byte orders:
// every case is built twice from one description and must answer the same.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "fixtures.h"
#include "vurir/texture_lookup.h"

namespace {

using fixtures::Container;
using fixtures::ContainerSpec;
using fixtures::Texture;
using container_writer::MemberRecord;

// Runs the texture lookup over a table of containers, each with one detail changed, and checks the
// status, the size and the tag offset it reports. A case holds a function that builds its file, so
// the test can make it in both byte orders and demand one answer. The builder's own offsets feed
// the expectations, which keeps the table free of most absolute positions. Further tests pin the
// numeric codes and cut valid files short at each length to check the bounds.
struct LookupCase {
  const char* name;
  std::function<Container(bool bigEndian)> make;
  LookupStatus status;
  // 4 by 4 is what Texture builds by default, so a case gives a size only when it changes one.
  // Sizes are compared for found cases alone.
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  // Tag offset relative to the texture object's name; found cases only.
  std::function<std::uint32_t(const Container&)> tag = [](const Container& c) { return c.tagOffset; };
};

Container Edit(bool be, const std::function<void(ContainerSpec&)>& edit) { return Texture(be, edit); }

// Overwrites bytes of a built container; the offsets come from the builder.
Container Patch(Container c, std::uint32_t at, const std::string& bytes) {
  std::memcpy(c.bytes.data() + at, bytes.data(), bytes.size());
  return c;
}

// Only the bytes are cut. nameOffset and the other offsets keep their values, which may now lie
// past the end.
Container Truncate(Container c, std::uint32_t size) {
  c.bytes.resize(size);
  return c;
}

// The cases follow the lookup: find the class, find both members, scan for the object, read the
// values. A case with two faults shows which step comes first. The class record's distance is the
// step back from the object's name to its start, and only the low 16 bits count: 0x00100000 is a
// distance of 0, while 0xABCD0010 is 16, the usual one. A value offset is then added to that
// start.
const LookupCase kCases[] = {
    {"valid", [](bool be) { return Texture(be); }, LookupStatus::kFound},
    {"width above 65535 is returned whole",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.width = 65536 + 100; }); },
     LookupStatus::kFound, 65636, 4},
    {"width 0 is found", [](bool be) { return Edit(be, [](ContainerSpec& s) { s.width = 0; }); },
     LookupStatus::kFound, 0, 4},

    // Class step.
    {"class count 0",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classCount = 0; }); },
     LookupStatus::kNoClasses},
    {"class count negative wins over member count 0",
     [](bool be) {
       // 0xFFFFFFFF is -1 as a signed count. Both counts are unusable here, so the answer shows
       // that the class count is tested before the member count.
       return Edit(be, [](ContainerSpec& s) {
         s.classCount = 0xFFFFFFFF;
         s.memberCount = 0;
       });
     },
     LookupStatus::kNoClasses},
    {"no class named PTexture2D",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].name = "PTexture2d"; }); },
     LookupStatus::kClassNotFound},
    {"a longer name is another class",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].name = "PTexture2DX"; }); },
     LookupStatus::kClassNotFound},
    {"a shorter name is another class",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].name = "PTexture2"; }); },
     LookupStatus::kClassNotFound},
    {"other classes before it are passed over",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // The two decoys carry distances of their own, 999 and 5, so picking either would give a
         // wrong place. The second differs from the real name only in letter case.
         s.classes.insert(s.classes.begin(), {{"PMesh", 999, {}}, {"ptexture2d", 5, {}}});
       });
     },
     LookupStatus::kFound},
    {"the first PTexture2D class decides (zero distance)",
     [](bool be) {
       // The lookup stops at the first match even when that match is useless; it does not go on to
       // the usable class behind it.
       return Edit(be, [](ContainerSpec& s) { s.classes.insert(s.classes.begin(), {"PTexture2D", 0, {}}); });
     },
     LookupStatus::kZeroObjectDistance},
    {"the first PTexture2D class decides (usable distance)",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes.push_back({"PTexture2D", 0, {}}); }); },
     LookupStatus::kFound},
    {"zero low half, nonzero high half",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].distanceField = 0x00100000; }); },
     LookupStatus::kZeroObjectDistance},
    {"the high half is ignored",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].distanceField = 0xABCD0010; }); },
     LookupStatus::kFound},

    // Member step.
    // The member count also places the string table: 24 x 0 and 24 x 0x80000000
    // both put it 48 bytes earlier, so the class name is followed there.
    {"member count 0",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         s.memberCount = 0;
         // Without this the class name would be read from the wrong place and the lookup would
         // stop a step earlier, with kClassNotFound, as the third case of this group shows.
         s.classes[0].nameOffset = 48;
       });
     },
     LookupStatus::kNoMembers},
    {"member count negative",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // 24 x 0x80000000 is 12 x 2^32, which leaves 0 in 32 bits. The string table therefore
         // lands where it does for a count of 0, although the count itself is negative.
         s.memberCount = 0x80000000;
         s.classes[0].nameOffset = 48;
       });
     },
     LookupStatus::kNoMembers},
    {"member count 0 with the string table moved away from the class name",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.memberCount = 0; }); },
     LookupStatus::kClassNotFound},
    {"m_width value offset 0 is absent",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.members[0].valueOffset = 0; }); },
     LookupStatus::kMemberMissing},
    {"no m_height",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.members[1].name = "m_heights"; }); },
     LookupStatus::kMemberMissing},
    {"the last m_width decides, whatever class it belongs to",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // The original m_width still points at offset 4, so a result of 7 means the later record
         // replaced it. The m_count behind it also points at 4 and must not disturb the match.
         s.members.push_back({"m_width", 12, {}});  // value 7 is placed at 12
         s.members.push_back({"m_count", 4, {}});
         s.width = 7;
         s.widthAt = 12;
       });
     },
     LookupStatus::kFound, 7, 4},
    {"a later m_width of 0 wins over a usable one",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.members.push_back({"m_width", 0, {}}); }); },
     LookupStatus::kMemberMissing},

    // Scan.
    {"the class name in the string table is not the object",
     [](bool be) {
       Container c = Texture(be);
       // Spoils only the object's own name. The same text remains in the string table, but that
       // lies before the point where the scan starts.
       return Patch(c, c.nameOffset, "X");
     },
     LookupStatus::kObjectNotFound},
    {"a name followed by another byte is passed over",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // The first decoy has an X where the zero should be, and the second breaks off before the
         // D and runs straight into the real object. The scan has to reject both and still reach
         // the name that follows.
         const std::string decoy = "PTexture2DX..PTexture2";  // neither has its zero
         s.objectPrefix.assign(decoy.begin(), decoy.end());
       });
     },
     LookupStatus::kFound},
    {"the first of two objects decides",
     [](bool be) {
       // A complete earlier object: width 9 at 4, height 3 at 8, its name at 16.
       Container first = Texture(be, [](ContainerSpec& s) {
         s.width = 9;
         s.height = 3;
       });
       Container c = Edit(be, [&](ContainerSpec& s) {
         // Copies the first object from its start up to its tag, so the prefix has its own values,
         // name and terminating zero and can be found like a real one.
         s.objectPrefix.assign(first.bytes.begin() + first.objectStart,
                               first.bytes.begin() + first.tagOffset);
       });
       return c;
     },
     LookupStatus::kFound, 9, 3,
     // The earlier object's name ends where the second object begins.
     [](const Container& c) { return c.objectStart; }},
    {"an object name at size - 17 is found",
     [](bool be) {
       Container c = Texture(be);
       // The name and its zero take 11 bytes, so 6 more are left behind them. This is the shortest
       // file in which the object is found.
       return Truncate(c, c.nameOffset + 17);
     },
     LookupStatus::kFound},
    {"an object name at size - 16 is not",
     [](bool be) {
       Container c = Texture(be);
       // One byte less than the case above. The complete name is still in the file, yet the scan
       // no longer considers this position.
       return Truncate(c, c.nameOffset + 16);
     },
     LookupStatus::kObjectNotFound},
    {"scan start at or past the end",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.typeBlockSize = 0x10000; }); },
     LookupStatus::kObjectNotFound},
    {"scan start wraps below the type block and finds its string",
     [](bool be) {
       // offset + size wraps to 0, so the class name in the string table is found
       // first ...
       return Edit(be, [](ContainerSpec& s) { s.typeBlockSize = 0xFFFFFFF0; });
     },
     // ... its distance then points into the member table, whose unread bytes are 0.
     LookupStatus::kFound, 0, 0, [](const Container& c) { return c.typeBlockOffset + 116 + 11; }},

    // Hostile fields.
    {"type block offset near 2^32",
     // Its counts wrap to offsets 4, 8 and 12: the header itself, whose
     // numbers then lead the class table out of the file.
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.typeBlockOffset = 0xFFFFFFFC; }); },
     LookupStatus::kClassRecordOutOfFile},
    {"type block offset with counts past the end",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.typeBlockOffset = 0xFFFFFFE0; }); },
     LookupStatus::kTypeBlockOutOfFile},
    {"type block offset 0x7FFFFFFF",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.typeBlockOffset = 0x7FFFFFFF; }); },
     LookupStatus::kTypeBlockOutOfFile},
    {"leading entries that wrap to nothing",
     [](bool be) {
       // 4 x 0x40000000 is 0 in 32 bits: the tables are where they would be with none.
       return Patch(Texture(be), 24,
                    be ? std::string("\x40\0\0\0", 4) : std::string("\0\0\0\x40", 4));
     },
     LookupStatus::kFound},
    {"leading entries far past the end",
     [](bool be) { return Patch(Texture(be), 24, std::string("\x10\x10\x10\x10", 4)); },
     LookupStatus::kClassRecordOutOfFile},
    {"class name offset past the end",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].nameOffset = 0x7FFFFFF0; }); },
     LookupStatus::kClassRecordOutOfFile},
    {"class name offset wrapping back into the member table",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].nameOffset = 0xFFFFFFF0; }); },
     LookupStatus::kClassNotFound},
    {"class count 0x7FFFFFFF runs into the end of the file",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // With no class called PTexture2D the search cannot end early, so the walk follows the
         // huge count until a record falls outside the file.
         s.classes[0].name = "Other";
         s.classCount = 0x7FFFFFFF;
       });
     },
     LookupStatus::kClassRecordOutOfFile},
    {"member count 0x7FFFFFFF runs into the end of the file",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         // 24 x 0x7FFFFFFF moves the string table 24 bytes back; follow it.
         s.memberCount = 0x7FFFFFFF;
         // 24 x 0x7FFFFFFF is -24 in 32 bits, while two real members put the string table at +48.
         // The name is therefore 48 + 24 = 72 bytes further on than the table's computed start.
         s.classes[0].nameOffset = 72;
       });
     },
     LookupStatus::kMemberRecordOutOfFile},
    {"class name running to the end of the file",
     [](bool be) {
       Container c = Edit(be, [](ContainerSpec& s) { s.trailer = {'P', 'T', 'e', 'x', 't'}; });
       // The type block has 32 bytes of header, then one 36-byte class record and two 24-byte
       // member records. The strings begin after these, at 116.
       const std::uint32_t stringTable = c.typeBlockOffset + 32 + 36 + 48;
       // The name offset sits 8 bytes into the class record and counts from the string table,
       // hence the subtraction. It now points at the last five bytes, "PText", which all match the
       // wanted name, so the comparison needs a sixth byte that the file does not have.
       fixtures::Put32(c.bytes, c.typeBlockOffset + 32 + 8,
                       static_cast<std::uint32_t>(c.bytes.size() - 5) - stringTable, be);
       return c;
     },
     LookupStatus::kClassRecordOutOfFile},
    {"an unterminated name that differs early is just another name",
     [](bool be) {
       // Same layout as the case above, but Q differs from P at once. The comparison is settled
       // before it reaches the end of the file, so this counts as a different name and not as a
       // damaged record.
       Container c = Edit(be, [](ContainerSpec& s) { s.trailer = {'Q', 'T', 'e', 'x', 't'}; });
       const std::uint32_t stringTable = c.typeBlockOffset + 32 + 36 + 48;
       fixtures::Put32(c.bytes, c.typeBlockOffset + 32 + 8,
                       static_cast<std::uint32_t>(c.bytes.size() - 5) - stringTable, be);
       return c;
     },
     LookupStatus::kClassNotFound},
    {"member name running to the end of the file",
     [](bool be) {
       Container c = Edit(be, [](ContainerSpec& s) { s.trailer = {'m', '_', 'w'}; });
       const std::uint32_t stringTable = c.typeBlockOffset + 32 + 36 + 48;
       // 32 + 36 skips the header and the one class record; a member record begins with its name
       // offset. The first member now points at "m_w" in the last three bytes, which agrees with
       // m_width as far as the file goes.
       fixtures::Put32(c.bytes, c.typeBlockOffset + 32 + 36,
                       static_cast<std::uint32_t>(c.bytes.size() - 3) - stringTable, be);
       return c;
     },
     LookupStatus::kMemberRecordOutOfFile},
    {"width value offset past the end",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.members[0].valueOffset = 0xFFFFFF00; }); },
     LookupStatus::kValueOutOfFile},
    {"width value offset wrapping to before the object",
     [](bool be) {
       return Edit(be, [](ContainerSpec& s) {
         s.objectPrefix = {0x10, 0, 0, 0x10};  // reads 0x10000010 in both orders
         // 0xFFFFFFFC acts as -4 in 32-bit arithmetic, so the width is read from the four prefix
         // bytes just before the object. The sum lies inside the file, so the lookup accepts it.
         s.members[0].valueOffset = 0xFFFFFFFC;
       });
     },
     LookupStatus::kFound, 0x10000010, 4},
    {"a distance larger than the object's position",
     [](bool be) { return Edit(be, [](ContainerSpec& s) { s.classes[0].distanceField = 0xFFFF; }); },
     LookupStatus::kValueOutOfFile},
};

// Names the case in test output (gtest would otherwise print its raw bytes).
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTableTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTableTest, BothByteOrdersGiveTheExpectedAnswer) {
  const LookupCase& c = GetParam();
  for (bool be : {false, true}) {
    // The test name gives the case but not the byte order, so a failure message needs this to tell
    // the two passes apart.
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    const Container file = c.make(be);
    // Three different fills, so that a field left unset or mixed up with another does not pass by
    // chance.
    TextureLocation location{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
    const LookupStatus status = LocateTextureDetailed(
        be, file.bytes.data(), static_cast<std::uint32_t>(file.bytes.size()), &location);
    EXPECT_EQ(status, c.status);
    // The plain call must agree with the detailed one after the status is turned into its code.
    // Both write to the same location, so the fields below are compared after the second call.
    EXPECT_EQ(LocateTexture(be, file.bytes.data(), static_cast<std::uint32_t>(file.bytes.size()),
                            &location),
              LookupStatusCode(c.status));
    if (c.status == LookupStatus::kFound) {
      EXPECT_EQ(location.width, c.width);
      EXPECT_EQ(location.height, c.height);
      // Worked out from the file just built, because the offsets belong to that container.
      EXPECT_EQ(location.tagOffset, c.tag(file));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LookupCase>& p) {
                           return fixtures::Printable(p.param.name);
                         });

// Several statuses share one code: -1 for the type block and class steps, -2 for members and their
// values, -3 for the scan. A caller of LocateTexture can tell the group but not the exact cause,
// which is why the table above tests the detailed status. Note that a value outside the file gives
// -2, even though the object was found by then.
TEST(LookupCodesTest, EachStepReportsItsCode) {
  EXPECT_EQ(LookupStatusCode(LookupStatus::kFound), 0);
  for (LookupStatus s : {LookupStatus::kTypeBlockOutOfFile, LookupStatus::kNoClasses,
                         LookupStatus::kClassRecordOutOfFile, LookupStatus::kClassNotFound,
                         LookupStatus::kZeroObjectDistance}) {
    EXPECT_EQ(LookupStatusCode(s), -1);
  }
  for (LookupStatus s : {LookupStatus::kNoMembers, LookupStatus::kMemberRecordOutOfFile,
                         LookupStatus::kMemberMissing, LookupStatus::kValueOutOfFile}) {
    EXPECT_EQ(LookupStatusCode(s), -2);
  }
  EXPECT_EQ(LookupStatusCode(LookupStatus::kObjectNotFound), -3);
}

// Every prefix of a valid file: the lookup reads only inside it (the sanitizer
// builds see any byte past the end), and it succeeds exactly when the object's
// name lies at or before size - 17.
TEST(LookupTruncationTest, EveryPrefixAnswersWithoutReadingPastIt) {
  for (bool be : {false, true}) {
    const Container full = Texture(be);
    // The bound includes the full size, so the uncut file is tested too.
    for (std::uint32_t size = 0; size <= full.bytes.size(); ++size) {
      // A fresh vector of exactly this size: reading on into the full file's bytes would go
      // unnoticed if only a smaller size were passed along with the same buffer.
      std::vector<std::uint8_t> prefix(full.bytes.begin(), full.bytes.begin() + size);
      TextureLocation location{};
      const std::int32_t code = LocateTexture(be, prefix.empty() ? nullptr : prefix.data(), size, &location);
      // Compares two truth values, so it fails both when a short file is accepted and when a long
      // enough one is refused.
      EXPECT_EQ(code == 0, size >= full.nameOffset + 17) << "size " << size;
    }
  }
}

TEST(LookupTruncationTest, TinyFilesOfAnyBytesFail) {
  for (std::uint32_t size = 0; size <= 20; ++size) {
    // The fills make every number in the file 0, -1 or 0x10101010. Each reads the same in both
    // byte orders, so both calls face the same counts and offsets.
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x10}}) {
      std::vector<std::uint8_t> bytes(size, fill);
      TextureLocation location{};
      EXPECT_NE(LocateTexture(false, bytes.data(), size, &location), 0);
      EXPECT_NE(LocateTexture(true, bytes.data(), size, &location), 0);
    }
  }
}

}  // namespace
