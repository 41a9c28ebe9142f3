// A capture driven as a live source drives it: the video port opened once,
// the capture stream opened at the format the data intersection answers,
// its state set as the client's own changes, reads of the client's memory
// handed in and taken back one field at a time.
//
// Not thread-safe: the caller runs every call under one lock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "client/engine.h"

namespace vexsim::tool {

// The capture format the driver answered for a size and rate.
struct CaptureFormat {
    FrameLayout layout;
    ULONG frameBytes = 0;
    LONGLONG frameInterval = 0;  // AvgTimePerFrame, 100 ns units
    unsigned fieldsPerFrame = 0; // what a frame of that interval spans
};

// One read the driver completed, with the client's tag for its memory.
struct CompletedRead {
    Frame frame;
    void* tag = nullptr;
};

class LiveCapture {
public:
    explicit LiveCapture(Engine& engine) : engine_(engine) {}
    // Stops and closes whatever is open.
    ~LiveCapture();

    // The video-port stream opened, handed its surface and run: the
    // decoder's output is on from here.
    std::string OpenPort();
    // The format the driver answers for that size and rate, without
    // opening anything; empty, or the driver's refusal.
    std::string Negotiate(int width, int height, double fps, CaptureFormat* format);
    // The capture stream opened at that size and rate (the master clock
    // handed to it), in ACQUIRE.
    std::string OpenCapture(int width, int height, double fps, CaptureFormat* format);
    bool CaptureOpen() const { return capture_ != nullptr; }
    // The capture stream to this state (ACQUIRE, PAUSE or RUN, through the
    // states between); STOP gives back every read, empty.
    std::string SetState(KSSTATE state);
    KSSTATE State() const { return state_; }
    // A read of `bytes` of the client's memory; `tag` comes back with it.
    void Queue(uint8_t* memory, ULONG bytes, void* tag);
    size_t Queued() const { return reads_.size(); }
    // One field of the port (paced against the wall clock when `realtime`),
    // then the reads completed meanwhile, oldest first.
    std::string Field(bool realtime, std::vector<CompletedRead>* completed);
    // The reads completed so far, oldest first (after STOP: all of them).
    void Take(std::vector<CompletedRead>* completed);
    // The port's field counter jumps `count` fields at the next field.
    void SkipFields(unsigned count) { engine_.SkipFields(count); }
    // STOP and close of the capture stream, every read back first (those
    // not taken are dropped); Close does the same, then for the port.
    void CloseCapture();
    void Close();

private:
    struct InFlight {
        host::Request read;
        void* tag = nullptr;
    };
    Engine& engine_;
    host::Stream* port_ = nullptr;
    host::Stream* capture_ = nullptr;
    KSSTATE state_ = KSSTATE_STOP;
    std::deque<InFlight> reads_;
};

}  // namespace vexsim::tool
