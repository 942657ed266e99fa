// Build tool: writes a copy of a TFLite model whose model table also names a metadata buffer
// ("TFLITE_METADATA"), so that the segmentation kit's loader finds the input's colour space and
// normalisation. The metadata bytes themselves are made by flatc from selfie-metadata.json.
//
// Usage: kt_tflite_metadata <model.tflite> <metadata.bin> <out.tflite>
//
// A FlatBuffer refers only forwards (offsets are relative and unsigned) and a table finds its
// vtable by a signed relative offset, so the original file can be kept whole as the tail of the
// new one: a new model table in front of it points into it for everything it does not change.
// Only the model table's own fields are read, as the TFLite format defines them:
//   0 version:uint  1 operator_codes  2 subgraphs  3 description  4 buffers  5 metadata_buffer
//   6 metadata:[Metadata{0 name:string, 1 buffer:uint}]  7 signature_defs
// and Buffer{0 data:[ubyte] (16-byte aligned)}.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "kt_tflite_metadata: %s\n", why.c_str());
    std::exit(1);
}

Bytes readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const Bytes &b, size_t at)
{
    if (at + 4 > b.size())
        fail("model is cut short");
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t u16(const Bytes &b, size_t at)
{
    if (at + 2 > b.size())
        fail("model is cut short");
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// The fields of one table of the original model.
struct Table {
    const Bytes &b;
    size_t pos;
    size_t vtable;
    uint16_t vsize;

    Table(const Bytes &bytes, size_t at) : b(bytes), pos(at)
    {
        const int32_t back = static_cast<int32_t>(u32(b, pos));
        vtable = static_cast<size_t>(static_cast<int64_t>(pos) - back);
        vsize = u16(b, vtable);
    }
    int fieldCount() const { return (vsize - 4) / 2; }
    // Position of field i, 0 when absent.
    size_t field(int i) const
    {
        if (i >= fieldCount())
            return 0;
        const uint16_t off = u16(b, vtable + 4 + 2 * i);
        return off ? pos + off : 0;
    }
    // Target of offset field i, 0 when absent.
    size_t target(int i) const
    {
        const size_t at = field(i);
        return at ? at + u32(b, at) : 0;
    }
};

// A new buffer written front to back; forward references are patched once their target is placed.
struct Writer {
    Bytes out;
    std::vector<std::pair<size_t, size_t *>> refs; // (uoffset field, target position slot)

    void align(size_t n)
    {
        while (out.size() % n)
            out.push_back(0);
    }
    size_t put32(uint32_t v)
    {
        const size_t at = out.size();
        out.resize(at + 4);
        std::memcpy(out.data() + at, &v, 4);
        return at;
    }
    void put16(uint16_t v)
    {
        const size_t at = out.size();
        out.resize(at + 2);
        std::memcpy(out.data() + at, &v, 2);
    }
    void set32(size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
    void ref(size_t *target) { refs.emplace_back(put32(0), target); }
    void patch()
    {
        for (const auto &[at, target] : refs)
            set32(at, static_cast<uint32_t>(*target - at));
    }
    // A table whose fields are all 4 bytes wide (offsets or uint), each present field in order.
    // Returns the table's position; `fill` writes the fields.
    template<typename Fill>
    size_t table(const std::vector<bool> &present, Fill fill)
    {
        align(4);
        const int n = static_cast<int>(present.size());
        int count = 0;
        for (bool p : present)
            count += p;
        const size_t vtableSize = 4 + 2 * n;
        if (vtableSize % 4)
            out.push_back(0), out.push_back(0); // keep the table 4-byte aligned after the vtable
        const size_t vtable = out.size();
        put16(static_cast<uint16_t>(vtableSize));
        put16(static_cast<uint16_t>(4 + 4 * count));
        int slot = 0;
        for (bool p : present)
            put16(p ? static_cast<uint16_t>(4 + 4 * slot++) : 0);
        const size_t tablePos = out.size();
        put32(static_cast<uint32_t>(tablePos - vtable));
        fill();
        return tablePos;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: kt_tflite_metadata <model.tflite> <metadata.bin> <out.tflite>");
    const Bytes model = readFile(argv[1]);
    const Bytes meta = readFile(argv[2]);
    if (model.size() < 8 || std::memcmp(model.data() + 4, "TFL3", 4) != 0)
        fail("not a TFLite model");
    if (meta.size() < 8 || std::memcmp(meta.data() + 4, "M001", 4) != 0)
        fail("not a metadata buffer");

    const Table root(model, u32(model, 0));
    if (root.fieldCount() > 8)
        for (int i = 8; i < root.fieldCount(); ++i)
            if (root.field(i))
                fail("the model has fields this tool does not know");

    // Existing buffers and metadata entries: positions of their tables in the original.
    auto vectorTables = [&](size_t vec) {
        std::vector<size_t> tables;
        if (!vec)
            return tables;
        const uint32_t n = u32(model, vec);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = vec + 4 + 4 * i;
            tables.push_back(at + u32(model, at));
        }
        return tables;
    };
    const std::vector<size_t> buffers = vectorTables(root.target(4));
    const std::vector<size_t> metadata = vectorTables(root.target(6));
    for (size_t entry : metadata) {
        const size_t name = Table(model, entry).target(0);
        if (name && u32(model, name) == 15 && std::memcmp(model.data() + name + 4, "TFLITE_METADATA", 15) == 0)
            fail("the model already carries metadata");
    }

    Writer w;
    size_t modelPos = 0, buffersPos = 0, metadataPos = 0, newBufferPos = 0, newEntryPos = 0, namePos = 0,
           dataPos = 0, tail = 0;
    // Positions in the original, moved with it to `tail`.
    std::vector<size_t> moved(buffers.size() + metadata.size() + 8);

    w.put32(0); // root offset, set below
    w.out.insert(w.out.end(), {'T', 'F', 'L', '3'});

    const bool has[8] = {root.field(0) != 0, root.target(1) != 0, root.target(2) != 0, root.target(3) != 0,
                         true, root.target(5) != 0, true, root.target(7) != 0};
    size_t kept[8] = {};
    modelPos = w.table(std::vector<bool>(has, has + 8), [&] {
        for (int i = 0; i < 8; ++i) {
            if (!has[i])
                continue;
            if (i == 0)
                w.put32(u32(model, root.field(0)));
            else if (i == 4)
                w.ref(&buffersPos);
            else if (i == 6)
                w.ref(&metadataPos);
            else
                w.ref(&kept[i]);
        }
    });

    w.align(4);
    buffersPos = w.put32(static_cast<uint32_t>(buffers.size() + 1));
    for (size_t i = 0; i < buffers.size(); ++i)
        w.ref(&moved[i]);
    w.ref(&newBufferPos);

    metadataPos = w.put32(static_cast<uint32_t>(metadata.size() + 1));
    for (size_t i = 0; i < metadata.size(); ++i)
        w.ref(&moved[buffers.size() + i]);
    w.ref(&newEntryPos);

    newEntryPos = w.table({true, true}, [&] {
        w.ref(&namePos);
        w.put32(static_cast<uint32_t>(buffers.size()));
    });
    namePos = w.put32(15);
    w.out.insert(w.out.end(), {'T', 'F', 'L', 'I', 'T', 'E', '_', 'M', 'E', 'T', 'A', 'D', 'A', 'T', 'A', 0});

    newBufferPos = w.table({true}, [&] { w.ref(&dataPos); });
    // The data after its length must start on 16 bytes.
    while ((w.out.size() + 4) % 16)
        w.out.push_back(0);
    dataPos = w.put32(static_cast<uint32_t>(meta.size()));
    w.out.insert(w.out.end(), meta.begin(), meta.end());

    // The original, on 16 bytes as it was, so its own aligned data stays aligned.
    w.align(16);
    tail = w.out.size();
    w.out.insert(w.out.end(), model.begin(), model.end());
    for (size_t i = 0; i < buffers.size(); ++i)
        moved[i] = tail + buffers[i];
    for (size_t i = 0; i < metadata.size(); ++i)
        moved[buffers.size() + i] = tail + metadata[i];
    for (int i : {1, 2, 3, 5, 7})
        if (has[i])
            kept[i] = tail + root.target(i);

    w.patch();
    w.set32(0, static_cast<uint32_t>(modelPos));

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(w.out.data()), static_cast<std::streamsize>(w.out.size()));
    if (!out)
        fail(std::string("cannot write ") + argv[3]);
    return 0;
}
