#include "component/LogRouting.h"

#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vidmorph {

namespace {

// Never destroyed: threads the libraries create may log while the process
// exits, after static destructors have run.
struct TRegistry {
    std::recursive_mutex Lock;
    std::vector<TLogReceiver*> Components;
    TLogList LogLineBuffers;
};

TRegistry& Registry()
{
    static TRegistry* registry = new TRegistry;
    return *registry;
}

// "[name @ 0123ABCD]" from the class description that is the first field of
// a library object; the digits are the low 32 bits of its address.
size_t WritePrefix(char* buffer, size_t size, void* source)
{
    const AVClass* avClass = *static_cast<const AVClass* const*>(source);
    const char* name = avClass->item_name ? avClass->item_name(source) : lib::av_default_item_name(source);
    const auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(avClass) & 0xFFFFFFFFu);
    const int written = std::snprintf(buffer, size, "[%s @ %08X]", name ? name : "", address);
    return written < 0 ? 0 : std::min(static_cast<size_t>(written), size - 1);
}

bool HasClass(void* source)
{
    return source && *static_cast<const AVClass* const*>(source);
}

} // namespace

TLogItem& TLogList::Find(std::thread::id threadId)
{
    if (Head.ThreadID == std::thread::id() || Head.ThreadID == threadId) {
        Head.ThreadID = threadId;
        return Head;
    }
    for (TLogItem* item = Head.Next.get(); item; item = item->Next.get()) {
        if (item->ThreadID == threadId)
            return *item;
    }
    auto item = std::make_unique<TLogItem>();
    item->ThreadID = threadId;
    item->Next = std::move(Head.Next);
    Head.Next = std::move(item);
    return *Head.Next;
}

void TLogList::Clear()
{
    Head.ThreadID = std::thread::id();
    Head.Pending.clear();
    // Unlinked one by one: a long chain must not recurse in destructors.
    std::unique_ptr<TLogItem> next = std::move(Head.Next);
    while (next)
        next = std::move(next->Next);
}

std::recursive_mutex& RegistryLock()
{
    return Registry().Lock;
}

void RegisterComponent(TLogReceiver& receiver)
{
    std::lock_guard lock(RegistryLock());
    Registry().Components.push_back(&receiver);
}

void UnregisterComponent(TLogReceiver& receiver)
{
    std::lock_guard lock(RegistryLock());
    auto& components = Registry().Components;
    components.erase(std::remove(components.begin(), components.end(), &receiver), components.end());
}

void ClearLogLineBuffers()
{
    std::lock_guard lock(RegistryLock());
    Registry().LogLineBuffers.Clear();
}

void LibraryLogCallback(void* source, int level, const char* format, va_list args)
{
    if (LibLogLevel < level)
        return;
    std::lock_guard lock(RegistryLock());
    const std::thread::id threadId = std::this_thread::get_id();
    TLogItem& item = Registry().LogLineBuffers.Find(threadId);

    char buffer[MaxLogLineLength + 1] = {};
    size_t used = 0;
    if (!item.Pending.empty())
        used = item.Pending.copy(buffer, MaxLogLineLength);
    else if (HasClass(source))
        used = WritePrefix(buffer, sizeof buffer, source);
    bool cut = used >= MaxLogLineLength;
    if (!cut) {
        const int wanted = std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
        cut = wanted > 0 && static_cast<size_t>(wanted) > MaxLogLineLength - used;
    }

    auto deliver = [&](const std::string& line) {
        for (TLogReceiver* component : Registry().Components)
            component->DeliverLine(threadId, level, line);
    };
    std::string text(buffer);
    for (size_t lineFeed = text.find('\n'); lineFeed != std::string::npos; lineFeed = text.find('\n')) {
        deliver(text.substr(0, lineFeed));
        text.erase(0, lineFeed + 1);
    }
    // A cut line has lost its line feed; kept pending it would swallow the
    // thread's later lines, so it goes out as it stands.
    if (cut && !text.empty()) {
        deliver(text);
        text.clear();
    }
    item.Pending = std::move(text);
}

void InstallLibraryLogCallback()
{
    lib::av_log_set_callback(LibraryLogCallback);
}

} // namespace vidmorph
