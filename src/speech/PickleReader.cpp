/*
 * Interprets a small subset of the pickle format to list the tensors of a PyTorch state dict,
 * without importing or calling anything the pickle names. readStateDict gives the bytes to a
 * Machine, whose run loop fetches one opcode at a time and has step act on a value stack, a list
 * of marks and a memo. Globals are looked up in a fixed table, persistentLoad turns ids into
 * storage references, and reduce joins those with offsets, sizes and strides into TensorRecords.
 * Tensor data is not read here, just its description. The first error ends the run, so values left
 * half changed by a failed step are not used.
 */
#include "speech/PickleReader.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quenrow::speech {

// Bytes per element. The switch has no default, so compilers can warn when a new storage type is
// left out; the return after it serves values outside the enumeration.
std::size_t storageElementSize(StorageType type)
{
    switch (type) {
    case StorageType::Double:
    case StorageType::Long:
        return 8;
    case StorageType::Float:
    case StorageType::Int:
        return 4;
    case StorageType::Half:
    case StorageType::BFloat16:
    case StorageType::Short:
        return 2;
    case StorageType::Char:
    case StorageType::Byte:
    case StorageType::Bool:
        return 1;
    }
    return 1;
}

namespace {

// Deepest nesting allowed, where a value that holds no others counts as 1. It also bounds the
// recursion when nested shared pointers are released.
constexpr int MaxDepth = 32;
// 256 MiB, checked before any opcode runs.
constexpr std::size_t MaxPickleBytes = 256u << 20;
constexpr std::size_t MaxDimensions = 8;

// Sorts the allowed globals by where they may be used: the first two by reduce, the last inside a
// persistent id.
enum class Callable { OrderedDict, RebuildTensor, Storage };

struct Value;
using ValuePtr = std::shared_ptr<Value>;

enum class Kind { None, Bool, Int, Float, String, Tuple, List, Dict, Global, Storage, Tensor };

// One struct for all kinds, with fields reused between them. integer holds an integer, a bool or a
// storage's element count; text holds a string, a global's full name or a storage's key.
struct Value
{
    Kind kind = Kind::None;
    std::int64_t integer = 0;
    std::string text;
    std::vector<ValuePtr> items; // tuple and list items; dict keys and values alternating
    // Must be right before the value goes into a container, because depthOf reads it without
    // descending into the items.
    int depth = 1;
    bool contained = false; // once inside another value it may no longer change
    // Meaningful for globals alone, while storage is set for both globals and storage references.
    Callable callable = Callable::OrderedDict;
    StorageType storage = StorageType::Float;
    std::shared_ptr<TensorRecord> tensor;
};

struct GlobalName
{
    const char *module;
    const char *name;
    Callable callable;
    StorageType storage;
};

// Everything a state dict may name. Nothing outside this list is ever accepted.
constexpr std::array AllowedGlobals {
    GlobalName {"collections", "OrderedDict", Callable::OrderedDict, StorageType::Float},
    GlobalName {"torch._utils", "_rebuild_tensor_v2", Callable::RebuildTensor, StorageType::Float},
    GlobalName {"torch", "FloatStorage", Callable::Storage, StorageType::Float},
    GlobalName {"torch", "HalfStorage", Callable::Storage, StorageType::Half},
    GlobalName {"torch", "BFloat16Storage", Callable::Storage, StorageType::BFloat16},
    GlobalName {"torch", "DoubleStorage", Callable::Storage, StorageType::Double},
    GlobalName {"torch", "LongStorage", Callable::Storage, StorageType::Long},
    GlobalName {"torch", "IntStorage", Callable::Storage, StorageType::Int},
    GlobalName {"torch", "ShortStorage", Callable::Storage, StorageType::Short},
    GlobalName {"torch", "CharStorage", Callable::Storage, StorageType::Char},
    GlobalName {"torch", "ByteStorage", Callable::Storage, StorageType::Byte},
    GlobalName {"torch", "BoolStorage", Callable::Storage, StorageType::Bool},
};

// A stack machine over a view of the pickle, good for one run. The bytes must stay alive while it
// runs; the values it builds copy their text out of them.
class Machine
{
public:
    explicit Machine(std::span<const std::byte> bytes)
        : m_bytes(bytes)
    { }

    SpeechResult<ValuePtr> run();

private:
    struct Error
    {
        std::string what;
    };

    // Runs one opcode and its operands. An empty optional means success, here and in the other
    // helpers that return an Error.
    std::optional<Error> step(unsigned char op);

    bool take(std::size_t count, const std::byte *&out)
    {
        // m_position never passes the end, so the subtraction cannot wrap, whereas adding a large
        // count to the position could. On failure the position stays where it was.
        if (m_bytes.size() - m_position < count)
            return false;
        out = m_bytes.data() + m_position;
        m_position += count;
        return true;
    }
    // Reads up to 8 bytes, least significant first, by walking them backwards: 0x34 0x12 gives
    // 0x12 and then 0x1234.
    std::optional<std::uint64_t> unsignedLe(std::size_t width)
    {
        const std::byte *data = nullptr;
        if (!take(width, data))
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(data[i]);
        return value;
    }
    // Reads text up to a newline, which is consumed but not returned. Fails if the input ends
    // first or if the text would grow past 257 characters.
    std::optional<std::string> line()
    {
        std::string text;
        while (m_position < m_bytes.size()) {
            const char c = static_cast<char>(m_bytes[m_position++]);
            if (c == '\n')
                return text;
            if (text.size() > 256)
                return std::nullopt;
            text += c;
        }
        return std::nullopt;
    }

    std::optional<Error> push(ValuePtr value)
    {
        if (value->depth > MaxDepth)
            return Error {"nesting too deep"};
        m_stack.push_back(std::move(value));
        return std::nullopt;
    }
    // Null when nothing is left above the innermost mark, so an opcode cannot take values that
    // belong outside an open group. Callers must test for it.
    ValuePtr pop()
    {
        if (m_stack.size() <= floor())
            return nullptr;
        auto value = std::move(m_stack.back());
        m_stack.pop_back();
        return value;
    }
    std::size_t floor() const { return m_marks.empty() ? 0 : m_marks.back(); }
    // Closes the innermost group and returns its values in the order they were pushed. With a mark
    // at 3 and five values on the stack, the last two are returned and three remain. The mark
    // cannot exceed the stack size, because pop stops there.
    std::optional<std::vector<ValuePtr>> popToMark()
    {
        if (m_marks.empty())
            return std::nullopt;
        const auto mark = m_marks.back();
        m_marks.pop_back();
        std::vector<ValuePtr> items(std::make_move_iterator(m_stack.begin() + mark),
                                    std::make_move_iterator(m_stack.end()));
        m_stack.resize(mark);
        return items;
    }
    std::optional<Error> pushGlobal(const std::string &module, const std::string &name);
    std::optional<Error> pushTuple(std::vector<ValuePtr> items);
    std::optional<Error> setItems(std::vector<ValuePtr> pairs);
    std::optional<Error> reduce();
    std::optional<Error> persistentLoad();

    std::span<const std::byte> m_bytes;
    std::size_t m_position = 0;
    std::vector<ValuePtr> m_stack;
    // Stack size at the time of each open MARK, innermost last.
    std::vector<std::size_t> m_marks;
    // Shares its values with the stack, so a dict stored here while empty shows the items added to
    // it later.
    std::unordered_map<std::uint32_t, ValuePtr> m_memo;
    bool m_stopped = false;
};

ValuePtr make(Kind kind)
{
    auto value = std::make_shared<Value>();
    value->kind = kind;
    return value;
}

ValuePtr makeInt(std::int64_t integer)
{
    auto value = make(Kind::Int);
    value->integer = integer;
    return value;
}

// Depth of a container with these items: items of depth 1 and 3 give 4, no items give 1.
int depthOf(const std::vector<ValuePtr> &items)
{
    int depth = 0;
    for (const auto &item : items)
        depth = std::max(depth, item->depth);
    return depth + 1;
}

// Children are complete before they are added, as a pickler writes them. Refusing to
// change a value that is already inside another keeps the graph free of cycles.
bool adopt(const Value &container, const std::vector<ValuePtr> &items)
{
    if (container.contained)
        return false;
    // The container itself may come in through the memo before it is contained in anything, so it
    // needs its own test. Marking the items freezes them, which keeps the depth computed from them
    // valid.
    for (const auto &item : items) {
        if (item.get() == &container)
            return false;
        item->contained = true;
    }
    return true;
}

std::optional<Machine::Error> Machine::pushGlobal(const std::string &module,
                                                  const std::string &name)
{
    // Module and name must both match. What is pushed is a table entry describing the global, and
    // no code behind the name is looked up.
    for (const auto &allowed : AllowedGlobals) {
        if (module == allowed.module && name == allowed.name) {
            auto value = make(Kind::Global);
            value->text = module + "." + name;
            value->callable = allowed.callable;
            value->storage = allowed.storage;
            return push(std::move(value));
        }
    }
    return Error {"refusing the global " + module + "." + name + " (not allowed in a state dict)"};
}

std::optional<Machine::Error> Machine::pushTuple(std::vector<ValuePtr> items)
{
    auto tuple = make(Kind::Tuple);
    // Cannot fail, as the tuple is new: nothing contains it and it is not among its own items.
    adopt(*tuple, items);
    tuple->depth = depthOf(items);
    tuple->items = std::move(items);
    return push(std::move(tuple));
}

// Takes keys and values alternating, with the dict just below them on the stack. Repeated keys are
// not merged; each pair is appended. Keys of other kinds than text pass here and are refused in
// readStateDict.
std::optional<Machine::Error> Machine::setItems(std::vector<ValuePtr> pairs)
{
    if (pairs.size() % 2 != 0)
        return Error {"odd number of dict items"};
    auto dict = pop();
    if (!dict || dict->kind != Kind::Dict)
        return Error {"SETITEMS without a dict"};
    if (!adopt(*dict, pairs))
        return Error {"a dict changed after being used"};
    // A dict may be filled in several batches, so the depth only grows.
    dict->depth = std::max(dict->depth, depthOf(pairs));
    if (dict->depth > MaxDepth)
        return Error {"nesting too deep"};
    for (auto &item : pairs)
        dict->items.push_back(std::move(item));
    // The same object goes back, so memo entries for it stay current.
    return push(std::move(dict));
}

// Calls a global with a tuple of arguments, which lies above it on the stack. Just two calls
// exist: an empty OrderedDict, which becomes a plain dict, and the rebuilding of a tensor.
std::optional<Machine::Error> Machine::reduce()
{
    auto args = pop();
    auto callable = pop();
    if (!args || !callable || args->kind != Kind::Tuple || callable->kind != Kind::Global)
        return Error {"REDUCE without a callable and its arguments"};
    if (callable->callable == Callable::OrderedDict) {
        if (!args->items.empty())
            return Error {"OrderedDict with arguments"};
        return push(make(Kind::Dict));
    }
    if (callable->callable != Callable::RebuildTensor)
        return Error {"REDUCE of " + callable->text};
    const auto &a = args->items;
    // Expects storage, offset, sizes and strides, in that order. At least two more arguments must
    // follow, but their contents are not examined.
    if (a.size() < 6 || a[0]->kind != Kind::Storage || a[1]->kind != Kind::Int
        || a[2]->kind != Kind::Tuple || a[3]->kind != Kind::Tuple)
        return Error {"bad tensor arguments"};
    auto record = std::make_shared<TensorRecord>();
    record->type = a[0]->storage;
    record->storageKey = a[0]->text;
    // Cannot be negative, since persistentLoad has refused such counts.
    record->storageElements = static_cast<std::uint64_t>(a[0]->integer);
    if (a[1]->integer < 0)
        return Error {"negative storage offset"};
    record->storageOffset = static_cast<std::uint64_t>(a[1]->integer);
    // Equal rank lets the loop below index both tuples with one counter. An empty pair is accepted
    // and describes a scalar.
    if (a[2]->items.size() != a[3]->items.size() || a[2]->items.size() > MaxDimensions)
        return Error {"tensor sizes and strides differ in rank"};
    for (std::size_t i = 0; i < a[2]->items.size(); ++i) {
        const auto &size = a[2]->items[i];
        const auto &stride = a[3]->items[i];
        if (size->kind != Kind::Int || stride->kind != Kind::Int || size->integer < 0
            || stride->integer < 0)
            return Error {"bad tensor size or stride"};
        record->shape.push_back(size->integer);
        record->strides.push_back(stride->integer);
    }
    auto tensor = make(Kind::Tensor);
    tensor->tensor = std::move(record);
    return push(std::move(tensor));
}

// Expects the tuple of the word storage, a storage type, a key, a location and an element count.
// The location is ignored, and the key later names the storage a tensor lives in.
std::optional<Machine::Error> Machine::persistentLoad()
{
    auto id = pop();
    if (!id || id->kind != Kind::Tuple || id->items.size() != 5)
        return Error {"bad persistent id"};
    const auto &f = id->items;
    if (f[0]->kind != Kind::String || f[0]->text != "storage" || f[1]->kind != Kind::Global
        || f[1]->callable != Callable::Storage || f[2]->kind != Kind::String
        || f[4]->kind != Kind::Int || f[4]->integer < 0)
        return Error {"bad storage reference"};
    auto storage = make(Kind::Storage);
    storage->storage = f[1]->storage;
    storage->text = f[2]->text;
    storage->integer = f[4]->integer;
    return push(std::move(storage));
}

std::optional<Machine::Error> Machine::step(unsigned char op)
{
    const Error truncated {"truncated"};
    const Error underflow {"stack underflow"};
    switch (op) {
    case 0x80: { // PROTO
        const auto version = unsignedLe(1);
        if (!version || *version > 5)
            return Error {"unsupported pickle protocol"};
        return std::nullopt;
    }
    case 0x95: // FRAME: a length hint only
        return unsignedLe(8) ? std::nullopt : std::optional(truncated);
    case 'c': {
        const auto module = line();
        // An empty module line means the name cannot be read either, so one test covers both
        // failures.
        const auto name = module ? line() : std::nullopt;
        if (!name)
            return truncated;
        return pushGlobal(*module, *name);
    }
    case 0x93: { // STACK_GLOBAL
        // The name was pushed last and so comes off first.
        auto name = pop();
        auto module = pop();
        if (!name || !module || name->kind != Kind::String || module->kind != Kind::String)
            return underflow;
        return pushGlobal(module->text, name->text);
    }
    case '(':
        m_marks.push_back(m_stack.size());
        return std::nullopt;
    case ')':
        return push(make(Kind::Tuple));
    case 't': {
        auto items = popToMark();
        if (!items)
            return Error {"TUPLE without MARK"};
        return pushTuple(std::move(*items));
    }
    case 0x85:
    case 0x86:
    case 0x87: {
        // The opcode encodes the length: 0x85 makes one item and 0x87 makes three. Filling from
        // the back restores the order of pushing, as the top of the stack is the last item.
        std::vector<ValuePtr> items(op - 0x84);
        for (std::size_t i = items.size(); i-- > 0;) {
            items[i] = pop();
            if (!items[i])
                return underflow;
        }
        return pushTuple(std::move(items));
    }
    case 'R':
        return reduce();
    case 'Q':
        return persistentLoad();
    case 'X':
    case 0x8c: { // BINUNICODE, SHORT_BINUNICODE
        // The length is counted in bytes of text, not in characters.
        const auto length = unsignedLe(op == 'X' ? 4 : 1);
        const std::byte *data = nullptr;
        if (!length || !take(*length, data))
            return truncated;
        auto text = make(Kind::String);
        text->text.assign(reinterpret_cast<const char *>(data), *length);
        return push(std::move(text));
    }
    case 'K':
    case 'M': {
        // These two forms are unsigned, so the byte 0xff means 255.
        const auto value = unsignedLe(op == 'K' ? 1 : 2);
        return value ? push(makeInt(static_cast<std::int64_t>(*value))) : truncated;
    }
    case 'J': {
        const auto value = unsignedLe(4);
        // The four-byte form is signed; going through 32 bits turns 0xffffffff into -1.
        return value ? push(makeInt(static_cast<std::int32_t>(*value))) : truncated;
    }
    case 0x8a: { // LONG1
        const auto width = unsignedLe(1);
        if (!width || *width > 8)
            return Error {"integer too large"};
        // No bytes at all is how a pickle writes zero in this form.
        const auto value = *width ? unsignedLe(*width) : std::optional<std::uint64_t>(0);
        if (!value)
            return truncated;
        std::int64_t integer = static_cast<std::int64_t>(*value);
        // Shorter numbers are two's complement and need their sign bit spread upwards. One byte
        // 0xff has its top bit set and becomes -1, while 0xff 0x00 has it clear and stays 255.
        // Eight bytes are left out because they fill the integer already, and a shift by 64 would
        // be undefined.
        if (*width > 0 && *width < 8 && (*value >> (*width * 8 - 1)))
            integer = static_cast<std::int64_t>(*value | (~std::uint64_t {0} << (*width * 8)));
        return push(makeInt(integer));
    }
    case 'G': {
        const auto bits = unsignedLe(8);
        if (!bits)
            return truncated;
        // Big-endian on the wire; the value itself is not needed by a state dict.
        return push(make(Kind::Float));
    }
    case 0x88:
    case 0x89: {
        auto value = make(Kind::Bool);
        value->integer = op == 0x88;
        return push(std::move(value));
    }
    case 'N':
        return push(make(Kind::None));
    case '}':
        return push(make(Kind::Dict));
    case ']':
        return push(make(Kind::List));
    case 's': {
        auto value = pop();
        auto key = pop();
        if (!value || !key)
            return underflow;
        // A single pair goes the same way as a batch, with the dict still on the stack below.
        return setItems({std::move(key), std::move(value)});
    }
    case 'u': {
        auto items = popToMark();
        if (!items)
            return Error {"SETITEMS without MARK"};
        return setItems(std::move(*items));
    }
    case 'a':
    // Adds one item or all items above the mark to the list beneath them. The depth limit is
    // applied by the push at the end.
    case 'e': {
        std::vector<ValuePtr> items;
        if (op == 'a') {
            auto value = pop();
            if (!value)
                return underflow;
            items.push_back(std::move(value));
        } else {
            auto marked = popToMark();
            if (!marked)
                return Error {"APPENDS without MARK"};
            items = std::move(*marked);
        }
        auto list = pop();
        if (!list || list->kind != Kind::List)
            return Error {"APPEND without a list"};
        if (!adopt(*list, items))
            return Error {"a list changed after being used"};
        list->depth = std::max(list->depth, depthOf(items));
        for (auto &item : items)
            list->items.push_back(std::move(item));
        return push(std::move(list));
    }
    case 'b': { // BUILD: the state (module metadata) is not needed
        auto state = pop();
        // The object the state belongs to must still be there, and it stays on the stack
        // unchanged.
        if (!state || m_stack.size() <= floor())
            return underflow;
        return std::nullopt;
    }
    case 'q':
    case 'r':
    case 0x94: {
        std::optional<std::uint64_t> index;
        if (op == 0x94)
            index = m_memo.size();
        else
            index = unsignedLe(op == 'q' ? 1 : 4);
        if (!index)
            return truncated;
        if (m_stack.size() <= floor())
            return underflow;
        // Stores the top value without popping it. An index used before is overwritten.
        m_memo[static_cast<std::uint32_t>(*index)] = m_stack.back();
        return std::nullopt;
    }
    case 'h':
    case 'j': {
        const auto index = unsignedLe(op == 'h' ? 1 : 4);
        if (!index)
            return truncated;
        const auto found = m_memo.find(static_cast<std::uint32_t>(*index));
        if (found == m_memo.end())
            return Error {"memo entry missing"};
        // Pushes the shared value and not a copy, so two keys may end up with the same tensor.
        return push(found->second);
    }
    case '.':
        m_stopped = true;
        return std::nullopt;
    // An unknown opcode cannot be skipped, because the length of its operands is unknown too.
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", op);
        return Error {std::string("unsupported pickle opcode ") + hex};
    }
    }
}

SpeechResult<ValuePtr> Machine::run()
{
    while (!m_stopped) {
        if (m_position >= m_bytes.size())
            return speechFailure(SpeechErrorCode::WeightsMalformed, "data.pkl: missing STOP");
        // Kept so that an error names the byte of the opcode and not a place within its operands.
        const auto at = m_position;
        const auto op = static_cast<unsigned char>(m_bytes[m_position++]);
        if (auto error = step(op))
            return speechFailure(SpeechErrorCode::WeightsMalformed,
                                 "data.pkl at byte " + std::to_string(at) + ": " + error->what);
    }
    // A complete pickle leaves exactly its root value and no open mark. Bytes after STOP are not
    // looked at.
    if (m_stack.size() != 1 || !m_marks.empty())
        return speechFailure(SpeechErrorCode::WeightsMalformed, "data.pkl: unbalanced stack");
    return m_stack.back();
}

} // namespace

// Returns the records in the order of the dict. Only the top level is searched, so tensors inside
// nested dicts are not returned.
SpeechResult<std::vector<TensorRecord>>
PickleReader::readStateDict(std::span<const std::byte> pickle)
{
    if (pickle.size() > MaxPickleBytes)
        return speechFailure(SpeechErrorCode::WeightsMalformed, "data.pkl is implausibly large");
    Machine machine(pickle);
    auto root = machine.run();
    if (!root)
        return Failure {root.error()};
    const auto &dict = *root.value();
    if (dict.kind != Kind::Dict)
        return speechFailure(SpeechErrorCode::WeightsMalformed, "data.pkl: not a state dict");
    std::vector<TensorRecord> tensors;
    for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
        const auto &key = dict.items[i];
        const auto &value = dict.items[i + 1];
        // Checked before the value, so a key that is not text fails the whole dict even when its
        // value would be skipped.
        if (key->kind != Kind::String)
            return speechFailure(SpeechErrorCode::WeightsMalformed, "data.pkl: non-text key");
        if (value->kind != Kind::Tensor)
            continue; // not a weight: nothing here uses it
        // Copied because a tensor shared through the memo can stand under several keys, and each
        // record needs its own name.
        TensorRecord record = *value->tensor;
        record.name = key->text;
        tensors.push_back(std::move(record));
    }
    return tensors;
}

} // namespace quenrow::speech
