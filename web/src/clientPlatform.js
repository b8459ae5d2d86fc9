// The browser's platform text, sent with the sign-in and the desktop socket's announcements.
export const clientPlatform = globalThis.navigator?.platform || 'Desktop'
