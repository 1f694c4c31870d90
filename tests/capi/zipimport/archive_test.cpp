// The zipimporter over archives made by Info-ZIP's zip: the archive path
// and prefix, the directory and its cache, member data stored and
// deflated, module lookup, and archives that are no Zip files, are
// truncated or lie about their records.
#include "ziptest.h"

using namespace ziptest;

namespace {

// A xorshift generator: the low byte of each 32-bit state becomes one output byte. The same seed
// gives the same bytes on every run, and the result hardly compresses. The seed must not be zero,
// as zero shifts and xors to zero for ever.
std::string noise(size_t n, uint32_t x) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

std::string text(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "line " + std::to_string(s.size()) + " of some text\n";
    s.resize(n);
    return s;
}

// An archive of a package, modules, a compiled-only module and data, once
// stored and once deflated.
struct Fixture {
    ScratchDir dir;
    // 500000 bytes in two halves of different character: the noise stays about as long when
    // deflated, so the compressed stream is large too, while the text shrinks and brings the total
    // below the original size.
    std::string big = noise(300000, 7) + text(200000);
    std::string stored, deflated;

    Fixture() {
        dir.write("mod.um", "x = 1\n");
        dir.write("pkg/__init__.um", "# package\n");
        dir.write("pkg/sub.um", "y = 2\n");
        dir.write("pkg/inner/__init__.um", "");
        // The explicit length of 9 keeps the four NULs and the N after them; without it the string
        // would end at the first NUL. No comp.um is written beside this file, which the get_source
        // test depends on.
        dir.write("comp.umc", std::string("\x6d\xf2\x0d\x0a\0\0\0\0N", 9) + "padding");
        dir.write("data/big.bin", big);
        std::vector<std::string> names = {"mod.um", "pkg", "comp.umc", "data"};
        stored = dir.zip("stored.zip", names, "-r -0");
        deflated = dir.zip("deflated.zip", names, "-r -9");
    }
};

// Gives a new reference, or null with the exception left pending, so callers hold the result in a
// UmRef or expect null and then collect the error. The "(s)" format passes a C string, so arg
// cannot carry a NUL.
UmObject *call(UmObject *imp, const char *method, const std::string &arg) {
    return UmObject_CallMethod(imp, method, "(s)", arg.c_str());
}

std::string attr_text(UmObject *o, const char *name) {
    UmRef v(UmObject_GetAttrString(o, name));
    return bytes_of(v.get());
}

TEST(ZipImporter, ArchivePathAndPrefix) {
    Fixture f;
    const std::string a = f.stored;
    struct Case {
        std::string arg, prefix;
    };
    // What follows the archive in the path becomes the prefix, with backslashes and a closing
    // separator: "/pkg/inner" gives "pkg\inner\". Either slash is accepted, and the prefix need
    // not exist, as no member lies under sub\dir.
    const Case cases[] = {
        {a, ""},
        {a + "\\pkg", "pkg\\"},
        {a + "/pkg/inner", "pkg\\inner\\"},
        {dos_path(a) + "\\sub\\dir\\", "sub\\dir\\"},
        // The archive's own stat fails with the separator after it.
        {a + "\\", "\\"},
    };
    for (const Case &k : cases) {
        UmRef imp(importer(k.arg));
        ASSERT_TRUE(imp) << k.arg << ": " << um_take_error();
        // The archive attribute is in the system's form whichever separators the argument used;
        // the cache key depends on this.
        EXPECT_EQ(attr_text(imp.get(), "archive"), dos_path(a)) << k.arg;
        EXPECT_EQ(attr_text(imp.get(), "prefix"), k.prefix) << k.arg;
    }
    UmRef root(importer(a));
    EXPECT_EQ(um_repr(root.get()), "<zipimporter object \"" + dos_path(a) + "\">");
    UmRef sub(importer(a + "/pkg"));
    EXPECT_EQ(um_repr(sub.get()), "<zipimporter object \"" + dos_path(a) + "\\pkg\\\">");
}

TEST(ZipImporter, PathsThatNameNoArchive) {
    Fixture f;
    f.dir.write("plain.txt", text(1000));
    f.dir.write("tiny", "PK");
    struct Case {
        std::string arg, error;
    };
    const std::string d = f.dir.path();
    // The message tells how far the search got. Where no part of the path is a file, no name is
    // given. plain.txt is long enough to be read but has no end record; tiny, at 2 bytes, is
    // shorter than the 22-byte record, so already the read fails.
    const Case cases[] = {
        {"", "ZipImportError: archive path is empty"},
        {std::string(256, 'a'), "ZipImportError: archive path too long"},
        {d, "ZipImportError: not a Zip file"},
        {d + "/nothing/here", "ZipImportError: not a Zip file"},
        {d + "/plain.txt", "ZipImportError: not a Zip file: '" + dos_path(d) + "\\plain.txt'"},
        {d + "/tiny", "ZipImportError: can't read Zip file: '" + dos_path(d) + "\\tiny'"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(importer(k.arg), nullptr) << k.arg;
        EXPECT_EQ(um_take_error(), k.error) << k.arg;
    }
    // ZipImportError is an ImportError, which the path hooks rely on.
    UmRef cls(UmObject_GetAttrString(zipimport_module(), "ZipImportError"));
    ASSERT_TRUE(cls);
    // Either kind of class will do, old-style or a type. The subclass test is compared with 1
    // because -1, its error result, would also count as true.
    EXPECT_TRUE(UmClass_Check(cls.get()) || UmType_Check(cls.get()));
    EXPECT_EQ(UmObject_IsSubclass(cls.get(), UmExc_ImportError), 1);
}

// The end record may be followed by the archive comment, up to 65535 bytes;
// a comment that itself contains an end-record signature does not mislead
// the search, which needs the recorded comment length to reach the end.
TEST(ZipImporter, ArchivesWithAComment) {
    Fixture f;
    // Builds a complete 22-byte end record: 4 bytes of signature, 16 zeros and a comment length of
    // 3. In the comment below it is followed by the 4 bytes of "tail", so its claimed end falls
    // one byte short of the end of the file and it must be passed over.
    std::string fake_end("PK\x05\x06", 4);
    fake_end += std::string(16, '\0') + std::string("\x03\x00", 2);
    // zip -z writes a short comment; the longest and the misleading one are
    // written into the end record by hand.
    std::string zipped = f.dir.zip("commented-by-zip.zip", {"mod.um", "pkg"}, "-r");
    ASSERT_EQ(run("echo 'a comment' | zip -q -z '" + zipped + "'"), 0);
    std::vector<std::string> archives = {zipped};
    const std::string comments[] = {std::string(65535, 'c'), "x" + fake_end + "tail"};
    int i = 0;
    for (const std::string &comment : comments) {
        std::string archive = f.dir.zip("commented" + std::to_string(i++) + ".zip", {"mod.um", "pkg"}, "-r");
        std::string data = read_file(archive);
        // Makes sure that zip wrote no comment of its own, so the end record is the last 22 bytes
        // and its final two hold the comment length. They are patched low byte first: the
        // misleading comment has 1 + 22 + 4 = 27 bytes, giving 0x1b and 0x00.
        ASSERT_EQ(data.compare(data.size() - 22, 4, "PK\x05\x06"), 0);
        data[data.size() - 2] = static_cast<char>(comment.size() & 0xff);
        data[data.size() - 1] = static_cast<char>(comment.size() >> 8);
        write_file(archive, data + comment);
        archives.push_back(archive);
    }
    for (const std::string &archive : archives) {
        UmRef imp(importer(archive));
        ASSERT_TRUE(imp) << archive << ": " << um_take_error();
        UmRef mod(call(imp.get(), "get_data", "mod.um"));
        EXPECT_EQ(bytes_of(mod.get()), "x = 1\n") << archive;
        UmRef pkg(call(imp.get(), "is_package", "pkg"));
        EXPECT_EQ(pkg.get(), Um_True) << archive;
    }
    // A longer tail than any comment can be leaves no end record in reach.
    std::string archive = f.dir.zip("trailing.zip", {"mod.um"}, "");
    // With 65536 bytes behind it the end record starts 65558 bytes before the end of the file, one
    // more than the 22 + 65535 that the longest comment allows.
    write_file(archive, read_file(archive) + std::string(65536, '\0'));
    EXPECT_EQ(importer(archive), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: not a Zip file: '" + dos_path(archive) + "'");
}

TEST(ZipImporter, DirectoryEntriesAndTheSharedCache) {
    Fixture f;
    UmRef imp(importer(f.deflated));
    ASSERT_TRUE(imp) << um_take_error();
    UmRef files(UmObject_GetAttrString(imp.get(), "_files"));
    ASSERT_TRUE(files && UmDict_Check(files.get()));
    // Keys have backslashes although zip stores names with forward slashes. The entry is a
    // borrowed reference, valid while the dictionary is held in files.
    UmObject *entry = UmDict_GetItemString(files.get(), "data\\big.bin");
    ASSERT_TRUE(entry) << um_repr(files.get());
    ASSERT_TRUE(UmTuple_Check(entry) && UmTuple_GET_SIZE(entry) == 8);
    EXPECT_EQ(bytes_of(UmTuple_GET_ITEM(entry, 0)), dos_path(f.deflated) + "\\data\\big.bin");
    // Field 1 is the compression method, where 8 means deflated; field 2 is the compressed size,
    // field 3 the full size and field 7 the CRC of the uncompressed data.
    EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(entry, 1)), 8);
    EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(entry, 3)), static_cast<long>(f.big.size()));
    EXPECT_LT(UmInt_AsLong(UmTuple_GET_ITEM(entry, 2)), static_cast<long>(f.big.size()));
    UmRef zlib(UmImport_ImportModule("zlib"));
    // The "s#" format takes pointer and length, so NUL bytes within the noise are counted in the
    // checksum.
    UmRef crc(UmObject_CallMethod(zlib.get(), "crc32", "(s#)", f.big.data(),
                                  static_cast<int>(f.big.size())));
    EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(entry, 7)), UmInt_AsLong(crc.get()));

    // A second importer on the same archive (another prefix) shares it.
    UmRef again(importer(f.deflated + "\\pkg"));
    UmRef files2(UmObject_GetAttrString(again.get(), "_files"));
    // Compares identity, not contents: both importers must hold the very same dictionary. The
    // cache is keyed by the archive path without the prefix, so tests that rewrite one path have
    // to clear it to get a fresh directory.
    EXPECT_EQ(files.get(), files2.get());
    UmRef cache(UmObject_GetAttrString(zipimport_module(), "_zip_directory_cache"));
    EXPECT_EQ(UmDict_GetItemString(cache.get(), dos_path(f.deflated).c_str()), files.get());
    // Members are read-only.
    EXPECT_EQ(UmObject_SetAttrString(imp.get(), "prefix", files.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: readonly attribute");
}

TEST(ZipImporter, MemberDataStoredAndDeflated) {
    Fixture f;
    for (const std::string &archive : {f.stored, f.deflated}) {
        UmRef imp(importer(archive));
        ASSERT_TRUE(imp) << um_take_error();
        // A member may be named relative to the archive or by its full path, with either slash;
        // the archive part is taken off before the lookup. The comparisons of the large data use
        // EXPECT_TRUE, so a failure does not print half a megabyte of bytes.
        UmRef big(call(imp.get(), "get_data", "data/big.bin"));
        EXPECT_TRUE(bytes_of(big.get()) == f.big) << archive;
        UmRef full(call(imp.get(), "get_data", archive + "/data/big.bin"));
        EXPECT_TRUE(bytes_of(full.get()) == f.big) << archive;
        UmRef mod(call(imp.get(), "get_data", dos_path(archive) + "\\mod.um"));
        EXPECT_EQ(bytes_of(mod.get()), "x = 1\n");
        // A missing member is an IOError that shows the name after its slashes were converted,
        // while a name too long to look up is a ZipImportError.
        EXPECT_EQ(call(imp.get(), "get_data", "data/none"), nullptr);
        EXPECT_EQ(um_take_error(), "IOError: file not found [data\\none]");
        EXPECT_EQ(call(imp.get(), "get_data", std::string(300, 'x')), nullptr);
        EXPECT_EQ(um_take_error(), "ZipImportError: path too long");
    }
}

TEST(ZipImporter, ModuleLookupAndSource) {
    Fixture f;
    UmRef imp(importer(f.deflated));
    ASSERT_TRUE(imp) << um_take_error();
    UmRef found(call(imp.get(), "find_module", "mod"));
    EXPECT_EQ(found.get(), imp.get());
    // Only find_module answers None for an unknown module, which lets an import go on to the next
    // path entry; is_package and get_source raise instead.
    UmRef missing(call(imp.get(), "find_module", "nosuch"));
    EXPECT_EQ(missing.get(), Um_None);
    UmRef pkg(call(imp.get(), "is_package", "pkg"));
    EXPECT_EQ(pkg.get(), Um_True);
    UmRef plain(call(imp.get(), "is_package", "mod"));
    EXPECT_EQ(plain.get(), Um_False);
    EXPECT_EQ(call(imp.get(), "is_package", "nosuch"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: can't find module 'nosuch'");

    UmRef src(call(imp.get(), "get_source", "mod"));
    EXPECT_EQ(bytes_of(src.get()), "x = 1\n");
    UmRef pkgsrc(call(imp.get(), "get_source", "pkg"));
    EXPECT_EQ(bytes_of(pkgsrc.get()), "# package\n");
    // None here means that the module exists without source, since only comp.umc is in the
    // archive. An unknown name is an error.
    UmRef compiled_only(call(imp.get(), "get_source", "comp"));
    EXPECT_EQ(compiled_only.get(), Um_None);
    EXPECT_EQ(call(imp.get(), "get_source", "nosuch"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: can't find module 'nosuch'");

    // Inside a package the importer serves the package's directory, and
    // only the last part of a dotted name counts.
    UmRef sub(importer(f.deflated + "\\pkg"));
    // "pkg.sub" is cut to "sub" and joined to the prefix, giving pkg\sub.um. For the same reason
    // "mod" is not found below: it would have to be pkg\mod.um, but it lies at the root.
    UmRef subfound(call(sub.get(), "find_module", "pkg.sub"));
    EXPECT_EQ(subfound.get(), sub.get());
    UmRef inner(call(sub.get(), "is_package", "pkg.inner"));
    EXPECT_EQ(inner.get(), Um_True);
    UmRef notthere(call(sub.get(), "find_module", "mod"));
    EXPECT_EQ(notthere.get(), Um_None);
    // The prefix and the suffix count towards the length: 250 characters and the 4 of "pkg\" make
    // 254, which leaves no room for a suffix such as "\__init__.umc" with its 13.
    EXPECT_EQ(call(sub.get(), "find_module", std::string(250, 'n')), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: path too long");
}

TEST(ZipImporter, DataInFrontOfTheArchiveShiftsTheOffsets) {
    Fixture f;
    std::string front = f.dir.path() + "/front.zip";
    // Every offset recorded in the archive is now 1234 too small. The shift can be found by
    // comparing where the directory really lies, just before the end record, with where that
    // record says it starts; it must then be added to each local header offset.
    write_file(front, noise(1234, 3) + read_file(f.deflated));
    UmRef imp(importer(front));
    ASSERT_TRUE(imp) << um_take_error();
    UmRef big(call(imp.get(), "get_data", "data\\big.bin"));
    EXPECT_TRUE(bytes_of(big.get()) == f.big);
}

TEST(ZipImporter, AnUninitialisedImporterRefusesWork) {
    // The temporary reference is dropped at the end of this statement; the pointer stays valid
    // because the module still holds the type.
    UmTypeObject *type = reinterpret_cast<UmTypeObject *>(
        UmRef(UmObject_GetAttrString(zipimport_module(), "zipimporter")).get());
    UmRef args(UmTuple_New(0));
    // Calling tp_new directly skips the initialiser, so the object has no archive, prefix or
    // directory. Methods must check for that state, and repr must still work on it.
    UmRef bare(type->tp_new(type, args.get(), nullptr));
    ASSERT_TRUE(bare);
    EXPECT_EQ(call(bare.get(), "find_module", "x"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: zipimporter object is not initialised");
    EXPECT_EQ(call(bare.get(), "get_data", "x"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: zipimporter object is not initialised");
    EXPECT_EQ(um_repr(bare.get()), "<zipimporter object \"???\">");
}

// Damaged archives: each gives ZipImportError (from the constructor or
// from reading the member), never a crash or data from outside the file.
TEST(ZipImporter, DamagedArchivesRaiseZipImportError) {
    Fixture f;
    const std::string good = read_file(f.stored);
    const Layout l = layout_of(good);
    // The cases below index the first and last central records, so a layout with too few entries
    // has to stop the test here.
    ASSERT_GE(l.central.size(), 5u);
    struct Case {
        const char *what;
        std::string data;
        const char *error_start;  // of the constructor, or of get_data
    };
    std::vector<Case> cases;
    // Takes the data by value, so each case owns its copy. The string s is set back to the good
    // archive before each patch, so a case carries just one kind of damage.
    auto add = [&](const char *what, std::string data, const char *error) {
        cases.push_back({what, std::move(data), error});
    };
    // Without its last byte the end record has 21 of its 22 bytes, so no complete record is left
    // to find.
    add("cut at the end", good.substr(0, good.size() - 1), "ZipImportError: not a Zip file: '");
    add("cut in half", good.substr(0, good.size() / 2), "ZipImportError: not a Zip file: '");
    add("end record only", good.substr(l.end), "ZipImportError: bad central directory in Zip file");
    std::string s;
    s = good;
    // Offset 12 in the end record is the directory size and offset 16 its start. Read as a signed
    // 32-bit number this size is -16, so a signed check could let it through.
    put_u32(s, l.end + 12, 0xFFFFFFF0u);
    add("directory size past the start", s, "ZipImportError: bad central directory in Zip file");
    s = good;
    put_u32(s, l.end + 16, 0x7FFFFFFFu);
    add("directory offset past the end", s, "ZipImportError: bad central directory in Zip file");
    s = good;
    // A size 20 too large puts the computed start of the directory 20 bytes before the real one.
    // Just "bad " is compared, so a complaint about the directory or about an entry passes.
    put_u32(s, l.end + 12, get_u32(good, l.end + 12) + 20);
    add("directory size larger than it is", s, "ZipImportError: bad ");
    s = good;
    // Offset 28 of a central record is the name length and offset 32 the comment length. The whole
    // directory is far shorter than 65535 bytes, so even the first record's comment, patched next,
    // runs past its end.
    put_u16(s, l.central.back() + 28, 0xFFFF);
    add("name running past the directory", s, "ZipImportError: bad central directory in Zip file");
    s = good;
    put_u16(s, l.central[0] + 32, 0xFFFF);
    add("comment running past the directory", s,
        "ZipImportError: bad central directory in Zip file");
    s = good;
    put_u32(s, l.central[0] + 42, 0xFFFFFF00u);
    add("local header offset outside the file", s,
        "ZipImportError: bad directory entry in Zip file");
    s = good;
    // A local header has 30 fixed bytes. Starting 10 bytes before the directory, its last 20 would
    // lie inside it, so checking the start alone is not enough.
    put_u32(s, l.central[0] + 42, static_cast<uint32_t>(l.directory - 10));
    add("local header inside the directory", s, "ZipImportError: bad directory entry in Zip file");
    s = good;
    // Offset 20 is the compressed size. As signed 32-bit numbers this value is -1 and the next
    // case's is the most negative one, so adding either to an offset could seem to stay inside the
    // file.
    put_u32(s, l.central[0] + 20, 0xFFFFFFFFu);
    add("data size outside the file", s, "ZipImportError: bad directory entry in Zip file");
    s = good;
    put_u32(s, l.central[0] + 20, 0x80000000u);
    add("data size with the top bit set", s, "ZipImportError: bad directory entry in Zip file");
    for (const Case &k : cases) {
        // The distance from the start of the vector is the case number. It gives each case its own
        // path, so no directory cached for another case can be used.
        std::string path = f.dir.path() + "/damaged-" + std::to_string(&k - cases.data()) + ".zip";
        write_file(path, k.data);
        UmRef imp(importer(path));
        EXPECT_FALSE(imp) << k.what;
        EXPECT_EQ(um_take_error().rfind(k.error_start, 0), 0u) << k.what;
    }

    // The local header is read only with the member.
    struct Local {
        const char *what;
        size_t field;
        uint32_t value;
        int width;
    };
    const Local locals[] = {
        {"wrong local signature", 0, 0x04034B51u, 4},
        {"local name length past the file", 26, 0xFFFF, 2},
        {"local extra length past the file", 28, 0xFFFF, 2},
    };
    // The member whose local header is damaged is the last one, so that a
    // length running past it runs out of the file.
    size_t last = 0;
    // Looks for the highest offset, as the directory need not list members in file order. The
    // index is then used for both lists, so local and central must describe the same member at the
    // same position.
    for (size_t i = 1; i < l.local.size(); i++)
        if (l.local[i] > l.local[last])
            last = i;
    // The name follows the 46 fixed bytes of the central record, with its length at offset 28.
    std::string key(good, l.central[last] + 46, get_u16(good, l.central[last] + 28));
    for (const Local &k : locals) {
        s = good;
        // The length fields are 2 bytes wide and adjacent, so a 4-byte write at offset 26 would
        // also overwrite the extra length at 28.
        if (k.width == 4)
            put_u32(s, l.local[last] + k.field, k.value);
        else
            put_u16(s, l.local[last] + k.field, static_cast<uint16_t>(k.value));
        std::string path = f.dir.path() + "/local.zip";
        write_file(path, s);
        UmRef cache(UmObject_GetAttrString(zipimport_module(), "_zip_directory_cache"));
        // All three passes write the same path, so the cache is emptied to have the directory read
        // again. It is undamaged, so the constructor must succeed and the error must come from
        // get_data.
        UmDict_Clear(cache.get());
        UmRef imp(importer(path));
        ASSERT_TRUE(imp) << k.what << ": " << um_take_error();
        EXPECT_EQ(call(imp.get(), "get_data", key), nullptr) << k.what;
        EXPECT_EQ(um_take_error(), "ZipImportError: bad local file header in " + dos_path(path))
            << k.what;
    }
}

// Every byte of a small deflated archive damaged in turn, and every
// length of it: the importer and its members give data or an exception.
TEST(ZipImporter, EveryDamageIsAnErrorOrData) {
    ScratchDir dir;
    dir.write("a.um", text(3000));
    dir.write("p/__init__.um", "z = 3\n");
    std::string good = read_file(dir.zip("small.zip", {"a.um", "p"}, "-r -9"));
    UmRef cache(UmObject_GetAttrString(zipimport_module(), "_zip_directory_cache"));
    std::string path = dir.path() + "/fuzzed.zip";
    // Rewrites one file and empties the cache each time, as otherwise the directory of an earlier
    // variant would be used. A constructor that fails must do so with ZipImportError; a member
    // that fails may raise anything.
    auto probe = [&](const std::string &data) {
        write_file(path, data);
        UmDict_Clear(cache.get());
        UmRef imp(importer(path));
        if (!imp) {
            std::string e = um_take_error();
            EXPECT_EQ(e.rfind("ZipImportError: ", 0), 0u) << e;
            return;
        }
        UmRef files(UmObject_GetAttrString(imp.get(), "_files"));
        UmObject *key;
        UmObject *value;
        int pos = 0;
        while (UmDict_Next(files.get(), &pos, &key, &value)) {
            // Passes the key object itself, as a damaged name may contain bytes that a C string
            // would cut short. Key and value are borrowed, and the dictionary must not change
            // during the walk.
            UmRef d(UmObject_CallMethod(imp.get(), "get_data", "(O)", key));
            // Clears the exception, so it is not still pending when the next member is read.
            if (!d)
                um_take_error();
        }
    };
    for (size_t i = 0; i < good.size(); i++) {
        std::string s = good;
        // Xor with a non-zero value changes the byte whatever it was: 0x50 becomes 0xF5.
        s[i] = static_cast<char>(s[i] ^ 0xA5);
        probe(s);
    }
    // Lengths go up in steps of 7, beginning with the empty file.
    for (size_t n = 0; n < good.size(); n += 7)
        probe(good.substr(0, n));
}

}  // namespace
