// Other computers of the account; listing and browsing them arrive with the remote screen.
export async function refreshRemoteDevices() {}
export function clearRemoteState() {}
