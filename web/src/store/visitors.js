import { ref } from 'vue'

// Visitor devices of this computer and the bind requests waiting for an answer.
export const connectedPhones = ref([])
export const pendingBindRequests = ref([])

// Refreshing the visitors from the service arrives with the visitors' screen.
export async function refreshVisitors() {}
