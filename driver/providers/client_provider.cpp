/*
 * Gives the runtime's client side fixed answers that depend on no earlier call. The only state it
 * touches is the stored host and the module-wide log sink, which Init offers and Cleanup detaches.
 */
#include "driver/providers/client_provider.h"

#include <cstring>

#include "driver/module_log.h"

vr::EVRInitError CClientDriver_Sample::Init(vr::IDriverLog *pDriverLog, vr::IClientDriverHost *pDriverHost,
                                            const char * /*pchUserDriverConfigDir*/,
                                            const char * /*pchDriverInstallDir*/) noexcept {
    host = pDriverHost;
    // The result is ignored: if the sink is null or another is already attached, the log stays as
    // it was and Init still succeeds.
    AttachDriverLog(pDriverLog);
    return vr::VRInitError_None;
}

// Detaches whichever sink is attached, even one the server provider attached, and may wait up to
// kModuleLogDetachWaitMs for other threads' writes.
void CClientDriver_Sample::Cleanup() noexcept { DetachDriverLog(); }

bool CClientDriver_Sample::BIsHmdPresent(const char * /*pchUserConfigDir*/) noexcept { return false; }

vr::EVRInitError CClientDriver_Sample::SetDisplayId(const char * /*pchDisplayId*/) noexcept {
    return vr::VRInitError_None;
}

namespace {
vr::HiddenAreaMesh_t EmptyMesh() noexcept {
    vr::HiddenAreaMesh_t mesh;
    std::memset(&mesh, 0, sizeof mesh);  // padding too, on Windows
    return mesh;
}
}  // namespace

#if VR_EXPLICIT_RECORD_RETURNS
// The caller owns the storage: pResult must not be null, and the same pointer is returned.
vr::HiddenAreaMesh_t *CClientDriver_Sample::GetHiddenAreaMesh(vr::HiddenAreaMesh_t *pResult,
                                                              vr::EVREye /*eEye*/) noexcept {
    *pResult = EmptyMesh();
    return pResult;
}
#else
vr::HiddenAreaMesh_t CClientDriver_Sample::GetHiddenAreaMesh(vr::EVREye /*eEye*/) noexcept { return EmptyMesh(); }
#endif

// Leaves the sizes and the buffer unwritten, so a caller has only the zero to go by.
std::uint32_t CClientDriver_Sample::GetMCImage(std::uint32_t * /*pImgWidth*/, std::uint32_t * /*pImgHeight*/,
                                               std::uint32_t * /*pChannels*/, void * /*pDataBuffer*/,
                                               std::uint32_t /*unBufferLen*/) noexcept {
    return 0;
}
