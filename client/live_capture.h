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

// With `vbi`, the VBI stream runs beside the capture stream: opened and
// closed with it, in the same states, read into memory of its own.
class LiveCapture {
public:
    LiveCapture(Engine& engine, bool vbi) : engine_(engine), withVbi_(vbi) {}
    // Stops and closes whatever is open.
    ~LiveCapture();

    // The video-port stream opened, handed its surface and run: the
    // decoder's output is on from here.
    std::string OpenPort();
    // The format the driver answers for that size and rate, without
    // opening anything; empty, or the driver's refusal.
    std::string Negotiate(int width, int height, double fps, CaptureFormat* format);
    // The capture stream opened at that size and rate (the master clock
    // handed to it), in ACQUIRE; the VBI streams too when asked for.
    std::string OpenCapture(int width, int height, double fps, CaptureFormat* format);
    // The VBI stream's sampling, once it is open.
    const KS_VBIINFOHEADER& VbiInfo() const { return vbiInfo_; }
    bool CaptureOpen() const { return capture_ != nullptr; }
    // The capture stream to this state (ACQUIRE, PAUSE or RUN, through the
    // states between); STOP gives back every read, empty.
    std::string SetState(KSSTATE state);
    KSSTATE State() const { return state_; }
    // A read of `bytes` of the client's memory; `tag` comes back with it.
    void Queue(uint8_t* memory, ULONG bytes, void* tag);
    size_t Queued() const { return reads_.size(); }
    // One field of the port (paced against the wall clock when `realtime`),
    // then the capture reads completed meanwhile, oldest first. The VBI
    // frames completed meanwhile are in VbiFrames() until the next field.
    std::string Field(bool realtime, std::vector<CompletedRead>* completed);
    const std::vector<Frame>& VbiFrames() const { return vbiFrames_; }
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
    std::string OpenVbi();
    void CloseVbi();
    void QueueVbi(std::vector<uint8_t>* memory);

    Engine& engine_;
    const bool withVbi_;
    host::Stream* port_ = nullptr;
    host::Stream* capture_ = nullptr;
    KSSTATE state_ = KSSTATE_STOP;
    std::deque<InFlight> reads_;
    // The VBI side: its port and stream, its reads' memory, the frames
    // handed over at the last field (their memory read again at the next).
    host::Stream* vbiPort_ = nullptr;
    host::Stream* vbi_ = nullptr;
    KS_VBIINFOHEADER vbiInfo_{};
    std::vector<std::vector<uint8_t>> vbiMemory_;
    std::deque<InFlight> vbiReads_;
    std::vector<Frame> vbiFrames_;
    std::vector<std::vector<uint8_t>*> vbiDone_;
};

}  // namespace vexsim::tool
