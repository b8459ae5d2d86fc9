import { ref } from 'vue'

// This account's authorised folders and the listing shown of the active one.
export const roots = ref([])
export const activeRootId = ref('')
export const currentPath = ref('')
export const files = ref([])
export const loading = ref(false)
export const error = ref('')

// Every listing remembers the generation it started in; one that finishes after the
// generation moved on (another folder, another account) is dropped.
let listingGeneration = 0
export function advanceListingGeneration() {
  return ++listingGeneration
}

// Reading and listing the folders arrive with the shared-folders screen.
export async function refreshAuthorizedRoots() {}
export async function listDirectory() {}
