/*
 * Forwards the kit's calls to whatever stack UseStack last installed, and answers with a fixed
 * failure or empty value when there is none. BtIf, RfCommPort and SdpService read that pointer
 * once, when they are built, and keep it, so a later UseStack changes nothing for them. RfCommIf
 * keeps no pointer and looks the stack up on each call. Ports and interfaces register with their
 * stack on construction and leave it through EndNotifications.
 */
#include "pal/btkit.h"

#include <algorithm>
#include <atomic>

namespace pal::btkit {

namespace {

// Atomic because kit objects may be built on one thread while another calls UseStack; the pointer
// is not owned here.
std::atomic<Stack *> g_stack{nullptr};

Stack *current()
{
    return g_stack.load();
}

} // namespace

void UseStack(Stack *stack)
{
    g_stack = stack;
}

BtIf::BtIf() : stack_(current())
{
    if (stack_)
        stack_->Add(this);
}

BtIf::~BtIf()
{
    EndNotifications();
}

// Runs twice when a subclass calls it first in its destructor, since the base destructor calls it
// again. A stack's Remove must therefore accept an object that it has already removed.
void BtIf::EndNotifications()
{
    if (stack_)
        stack_->Remove(this);
}

bool BtIf::IsDeviceReady() const
{
    return stack_ && stack_->IsDeviceReady();
}

bool BtIf::IsStackServerUp() const
{
    return stack_ && stack_->IsStackServerUp();
}

bool BtIf::GetLocalDeviceAddress(BdAddr *address) const
{
    return stack_ && stack_->GetLocalDeviceAddress(address);
}

bool BtIf::StartInquiry()
{
    return stack_ && stack_->StartInquiry(this);
}

void BtIf::StopInquiry() {}

std::vector<BtIf::RemoteDevice> BtIf::RemoteDevices() const
{
    return stack_ ? stack_->RemoteDevices() : std::vector<RemoteDevice>{};
}

int BtIf::Bond(const BdAddr &address, const PinRequest &pinRequest)
{
    if (!stack_)
        return kBondFail;
    // The callback runs before the stack's Bond, on the caller's thread, so a PinReply made inside
    // it has reached the stack by the time Bond asks for the result.
    if (pinRequest)
        pinRequest(*this, address);
    return stack_->Bond(address);
}

void BtIf::PinReply(const BdAddr &address, int replyKind, const uint8_t *pin, int length)
{
    if (stack_)
        stack_->PinReply(address, replyKind,
                         std::string(reinterpret_cast<const char *>(pin), size_t(std::max(length, 0))));
}

bool BtIf::UnBond(const BdAddr &address)
{
    return stack_ && stack_->UnBond(address);
}

bool RfCommIf::AssignScnValue(const Guid &, uint8_t, const std::string &)
{
    Stack *stack = current();
    const std::optional<uint8_t> scn = stack ? stack->AssignScnValue() : std::nullopt;
    if (!scn)
        return false;
    // Set only on success: after a failed assignment GetScn still gives the earlier channel, or 0
    // if there was none.
    scn_ = *scn;
    return true;
}

bool RfCommIf::SetSecurityLevel(const std::string &serviceName, uint8_t level, bool isServer)
{
    Stack *stack = current();
    return stack && stack->SetSecurityLevel(serviceName, level, isServer);
}

namespace {
// A step of a record that the stack never made.
constexpr int kNoRecord = 1;
} // namespace

// stack_ is declared before id_ in the class, so it is already set when id_ is initialised from
// it. Swapping the two members would break this.
SdpService::SdpService() : stack_(current()), id_(stack_ ? stack_->CreateRecord() : 0) {}

SdpService::~SdpService()
{
    if (stack_)
        stack_->DeleteRecord(id_);
}

int SdpService::AddServiceClassIdList(int count, const Guid *classes)
{
    return stack_ ? stack_->AddServiceClassIdList(id_, std::vector<Guid>(classes, classes + std::max(count, 0)))
                  : kNoRecord;
}

int SdpService::AddServiceName(const std::string &name)
{
    return stack_ ? stack_->AddServiceName(id_, name) : kNoRecord;
}

int SdpService::AddRFCommProtocolDescriptor(uint8_t scn)
{
    return stack_ ? stack_->AddRFCommProtocolDescriptor(id_, scn) : kNoRecord;
}

int SdpService::MakePublicBrowseable()
{
    return stack_ ? stack_->MakePublicBrowseable(id_) : kNoRecord;
}

int SdpService::CommitRecord()
{
    return stack_ ? stack_->CommitRecord(id_) : kNoRecord;
}

RfCommPort::RfCommPort() : stack_(current())
{
    if (stack_)
        stack_->Add(this);
}

RfCommPort::~RfCommPort()
{
    EndNotifications();
}

void RfCommPort::EndNotifications()
{
    if (stack_)
        stack_->Remove(this);
}

int RfCommPort::OpenServer(uint8_t scn, uint16_t mtu)
{
    return stack_ ? stack_->OpenServer(this, scn, mtu) : kPortNotConnected;
}

int RfCommPort::Close()
{
    return stack_ ? stack_->Close(this) : kPortSuccess;
}

bool RfCommPort::IsConnected(BdAddr *peer) const
{
    return stack_ && stack_->IsConnected(this, peer);
}

int RfCommPort::Write(const void *data, uint16_t length, uint16_t *written)
{
    if (stack_)
        return stack_->Write(this, data, length, written);
    if (written)
        *written = 0;
    return kPortNotConnected;
}

} // namespace pal::btkit
