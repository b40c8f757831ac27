#pragma once
// Shared pieces of the fuzz targets: one JUCE start per process with every folder the
// product writes moved below a scratch folder, the message loop, a reader that cuts a
// fuzz input into pieces, and the seeds each target writes into its corpus folder.
//
// A target is one file fuzz/<Name>Fuzzer.cpp that defines LLVMFuzzerTestOneInput and
// pwfuzz::seeds(); fuzz/corpus/<Name>/ holds its committed seeds.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FramedConnection;

namespace pwfuzz
{
struct Seed
{
    std::string name;  // file name in the corpus folder
    std::string bytes;
};

// Defined by each target: the inputs its corpus starts from.
std::vector<Seed> seeds();

// The scratch folder of this process (user, common and desktop folders live below it).
juce::File scratch();

// Runs the message loop until pred() holds; false after timeoutMs.
bool runLoopUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Stops the process with a message when a property the target checks does not hold
// (libFuzzer then keeps the input as a crash).
void check(bool condition, const char* what);

// Cuts an input into pieces: each piece is a 16-bit little-endian length and that many
// bytes (the last piece takes what is left when the length runs past the end).
class Pieces
{
public:
    Pieces(const uint8_t* data, size_t size) : p(data), end(data + size) {}
    bool next(std::string& piece);
    uint8_t byte(); // one byte, 0 at the end

private:
    const uint8_t* p;
    const uint8_t* end;
};

// The inverse, for seeds.
std::string piece(const std::string& bytes);

// One frame of the links' framing (magic number, little-endian length, payload).
std::string frame(const std::string& payload);

// Writes all bytes to a socket; false when the other side closed first.
bool sendAll(int fd, const void* data, size_t size);

// Serialised messages, for seeds.
std::string serialised(const google::protobuf::MessageLite& message);

// The protected callbacks of a framed connection, called as its reader thread would.
void deliver(FramedConnection& connection, const juce::MemoryBlock& payload);
void deliverLoss(FramedConnection& connection);
} // namespace pwfuzz
