// Embedded JPEG and PNG pictures through the system's Windows Imaging Component.

#include "app/pxdib/PxDibEmbedded.h"

#include "pixdrop/image/PxDIB.h"
// The system's headers after the project's own.
#include "pixdrop/platform/win32/Windows.h"
// After windows.h, which it needs.
#include <wincodec.h>

namespace pixdrop {

namespace {

// One COM interface, released when it goes.
template <typename T>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p_ != nullptr) p_->Release();
    }
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM started for this thread while the picture is read, and ended after if it was started here.
class ComStarted {
public:
    ComStarted() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ComStarted(const ComStarted&) = delete;
    ComStarted& operator=(const ComStarted&) = delete;
    ~ComStarted() {
        if (started_) CoUninitialize();
    }

private:
    bool started_;
};

}  // namespace

void DecodeEmbedded(std::span<const std::uint8_t> data, EmbeddedKind kind, std::int64_t width, std::int64_t height,
                    const std::function<std::span<std::uint8_t>()>& makeRows, std::int64_t rowBytes) {
    const std::string name = EmbeddedName(kind);
    const auto fail = [&] { throw px::EPxDIBInvalidDIB("the embedded " + name + " cannot be read"); };
    const ComStarted com;
    Held<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()))))
        fail();
    Held<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()))))
        fail();
    // Only the decoder the header names.
    Held<IWICBitmapDecoder> decoder;
    const GUID& container = kind == EmbeddedKind::Jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng;
    if (FAILED(factory->CreateDecoder(container, nullptr, decoder.Out())) ||
        FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)))
        fail();
    Held<IWICBitmapFrameDecode> frame;
    UINT frameWidth = 0, frameHeight = 0;
    if (FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(frame->GetSize(&frameWidth, &frameHeight))) fail();
    if (frameWidth != width || frameHeight != height) RefuseEmbeddedSize(kind, frameWidth, frameHeight, width, height);
    Held<IWICBitmapSource> bgr;
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.Get(), bgr.Out()))) fail();
    // Straight into the rows, bottom-up, a row at a time; alpha, where there is any, is dropped.
    const std::span<std::uint8_t> out = makeRows();
    for (std::int64_t y = 0; y < height; ++y) {
        const WICRect row{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        if (FAILED(bgr->CopyPixels(&row, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes),
                                   out.data() + (height - 1 - y) * rowBytes)))
            fail();
    }
}

}  // namespace pixdrop
