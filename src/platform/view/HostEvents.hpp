#pragma once

/// The names of the notifications through which the host tells a tour what happens to its view, its
/// window, the application, the power state and the displays. The views and the host post them; a
/// headless test posts them itself.
///
/// Window and view events go to the default centre with the `View*` concerned as their object (a view
/// stands for its window); application and power events to the default centre without an object;
/// sleep and wake to the workspace centre (`NotificationCenter::workspaceCenter()`) without an object.
namespace platform::HostEvents {

// Default centre, object: the view.
inline constexpr const char* viewFrameDidChange = "ViewFrameDidChange";
inline constexpr const char* windowDidChangeBackingProperties = "WindowDidChangeBackingProperties";
inline constexpr const char* windowDidChangeScreen = "WindowDidChangeScreen";
inline constexpr const char* windowDidChangeOcclusionState = "WindowDidChangeOcclusionState";
inline constexpr const char* windowWillEnterFullScreen = "WindowWillEnterFullScreen";
inline constexpr const char* windowDidEnterFullScreen = "WindowDidEnterFullScreen";
inline constexpr const char* windowWillExitFullScreen = "WindowWillExitFullScreen";
inline constexpr const char* windowDidExitFullScreen = "WindowDidExitFullScreen";
inline constexpr const char* windowWillStartLiveResize = "WindowWillStartLiveResize";
inline constexpr const char* windowDidEndLiveResize = "WindowDidEndLiveResize";

// Default centre, no object.
inline constexpr const char* applicationDidBecomeActive = "ApplicationDidBecomeActive";
inline constexpr const char* applicationDidResignActive = "ApplicationDidResignActive";
inline constexpr const char* powerStateDidChange = "PowerStateDidChange";

// Workspace centre, no object.
inline constexpr const char* screensDidSleep = "ScreensDidSleep";
inline constexpr const char* willSleep = "WillSleep";
inline constexpr const char* screensDidWake = "ScreensDidWake";
inline constexpr const char* didWake = "DidWake";

} // namespace platform::HostEvents
