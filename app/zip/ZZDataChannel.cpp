/*
 * Keeps an archive in a memory buffer, reached through a shared Storage that outputs from
 * newOutput also hold. Inputs are views that keep the buffer alive. An empty buffer reads as a
 * missing file, so loadCanMiss can create an archive from empty data. Replacing adopts the
 * temporary's buffer pointer.
 */
#include "ZZDataChannel.h"

#include "ZZDataChannelOutput.h"
#include "ZZError.h"

ZZDataChannel::ZZDataChannel(Data data)
    : m_storage(std::make_shared<Storage>(Storage{std::make_shared<Data>(std::move(data))}))
{
}

std::string ZZDataChannel::URL() const
{
    return {};
}

const Data &ZZDataChannel::data() const
{
    return *m_storage->allData;
}

std::unique_ptr<ZZChannel> ZZDataChannel::temporaryChannel(Error *)
{
    // Never fails and never sets error.
    return std::make_unique<ZZDataChannel>();
}

bool ZZDataChannel::replaceWithChannel(ZZChannel &channel, Error *error)
{
    // Only another in-memory channel can be adopted; any other kind is refused with EINVAL.
    auto *other = dynamic_cast<ZZDataChannel *>(&channel);
    if (!other)
        return zzFail(error, Error::posix(EINVAL));
    // The pointer is shared, not copied; removing the temporary later resets only its own pointer.
    m_storage->allData = other->m_storage->allData;
    return true;
}

void ZZDataChannel::removeAsTemporary()
{
    // Inputs handed out earlier keep the old buffer through their keeper.
    m_storage->allData = std::make_shared<Data>();
}

std::optional<ZZBytes> ZZDataChannel::newInput(Error *error)
{
    const std::shared_ptr<Data> &buffer = m_storage->allData;
    // Uses the error that loadCanMiss treats as a missing file when create-if-missing is set.
    if (buffer->empty()) {
        zzFail(error, Error(ZZCocoaErrorDomain, ZZFileReadNoSuchFileError));
        return std::nullopt;
    }
    ZZBytes bytes;
    bytes.data = buffer->data();
    bytes.size = buffer->size();
    // Shared ownership keeps the bytes valid after a replace or a removal swaps allData.
    bytes.keeper = buffer;
    return bytes;
}

void ZZDataChannel::inputLoaded(const ZZBytes &)
{
    // Nothing but this channel writes its buffer: there is no other writer's change to guard against.
}

std::unique_ptr<ZZChannelOutput> ZZDataChannel::newOutput(Error *)
{
    return std::make_unique<ZZDataChannelOutput>(m_storage);
}
