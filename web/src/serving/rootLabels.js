// How a shared folder and a place inside it are named in the access log and in messages.

export const UNKNOWN_ROOT_NAME = '授权目录'
export const TOP_LEVEL_NAME = '根目录'

export function rootNameById(roots, rootId) {
  return roots.find((root) => root.id === rootId)?.name || UNKNOWN_ROOT_NAME
}

export function rootPathLabel(roots, rootId, relativePath) {
  return `${rootNameById(roots, rootId)} / ${relativePath || TOP_LEVEL_NAME}`
}
