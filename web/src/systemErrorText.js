// The native side answers a failure of the system with its own words: a short statement, a
// colon and the system's text with its code, "创建临时文件失败：Permission denied (os error 13)".
// Callers and the access log keep that text as it is; a toast says instead, in the user's
// words, what happened and what to do, naming the folder or file.

// The causes a user meets and can act on, by the Linux error code after "(os error".
const CAUSE_BY_CODE = new Map([
  [1, 'denied'], // EPERM
  [13, 'denied'], // EACCES
  [2, 'missing'], // ENOENT
  [28, 'full'], // ENOSPC
  [122, 'quota'], // EDQUOT
  [30, 'readOnly'], // EROFS
  [27, 'tooLarge'], // EFBIG
  [36, 'nameTooLong'], // ENAMETOOLONG
])
const OS_ERROR = /\(os error (\d+)\)/
// The native side's note that a save kept what it had written.
const KEPT_PART = '已保存部分已保留，下次可继续'

// The cause of a native failure text, or '' when it names none of those above.
export function systemCause(message) {
  const code = OS_ERROR.exec(String(message ?? ''))?.[1]
  return CAUSE_BY_CODE.get(Number(code)) ?? ''
}

// What the page was doing, the native statements that belong to it (each names the side that
// failed: a local folder written, a local file read), and what the user is told for each cause.
// names: { folder, file }.
const SITUATIONS = {
  // A save from another computer into a folder of this computer that the user chose.
  saving: {
    statements: ['创建保存目录失败：', '创建临时文件失败：', '写入临时文件失败：', '保存文件失败：', '创建目录失败：'],
    texts: {
      denied: ({ folder }) => `没有权限写入文件夹「${folder}」，请选择其它文件夹。`,
      missing: ({ folder }) => `文件夹「${folder}」已不存在，请重新选择保存位置。`,
      full: ({ folder }) => `文件夹「${folder}」所在的磁盘已满，请清理出空间或选择其它文件夹。`,
      quota: ({ folder }) => `你在文件夹「${folder}」所在磁盘上的空间配额已用完，请清理出空间或选择其它文件夹。`,
      readOnly: ({ folder }) => `文件夹「${folder}」所在的磁盘是只读的，请选择其它文件夹。`,
      tooLarge: ({ folder, file }) => `「${file}」超过了文件夹「${folder}」所在磁盘允许的单个文件大小，请选择其它文件夹。`,
      nameTooLong: ({ folder, file }) => `「${file}」的名称或路径太长，无法保存到文件夹「${folder}」，请选择路径较短的文件夹。`,
    },
  },
  // A local file that the user chose to send to another computer.
  reading: {
    statements: ['读取本地文件失败：', '读取源文件信息失败：', '打开本地文件失败：', '重新读取源文件信息失败：'],
    texts: {
      missing: ({ file }) => `文件「${file}」已不存在，可能已被移动或删除，请重新选择。`,
      denied: ({ file }) => `没有权限读取文件「${file}」，请检查它的权限或选择其它文件。`,
    },
  },
  // A folder that the user chose to share.
  adding: {
    statements: ['目录不可访问：'],
    texts: {
      missing: ({ folder }) => `文件夹「${folder}」不存在或已被移动，请重新选择。`,
      denied: ({ folder }) => `没有权限打开文件夹「${folder}」，请选择其它文件夹。`,
    },
  },
  // A shared folder, or a folder inside it, listed on this computer.
  listing: {
    statements: ['授权目录不可读取：', '目录不可读取：', '目录读取失败：'],
    texts: {
      missing: ({ folder }) => `文件夹「${folder}」已不存在或已被移动，请刷新，或移除授权后重新添加。`,
      denied: ({ folder }) => `没有权限读取文件夹「${folder}」，请检查它的权限。`,
    },
  },
  // A file dropped on the window, copied into the shared folder shown.
  copying: {
    statements: ['读取拖入文件失败：', '读取拖入文件信息失败：', '复制拖入文件失败：'],
    texts: {
      missing: ({ file }) => `「${file}」已不存在，可能已被移动或删除。`,
      // Reading the file or writing the folder: the system does not say which.
      denied: ({ folder, file }) => `没有权限把「${file}」复制到「${folder}」，请检查文件和该文件夹的权限。`,
      full: ({ folder }) => `「${folder}」所在的磁盘已满，请清理出空间后重试。`,
      quota: ({ folder }) => `你在「${folder}」所在磁盘上的空间配额已用完，请清理出空间后重试。`,
      readOnly: ({ folder }) => `「${folder}」所在的磁盘是只读的，无法复制进去。`,
      tooLarge: ({ folder, file }) => `「${file}」超过了「${folder}」所在磁盘允许的单个文件大小，无法复制进去。`,
      nameTooLong: ({ folder, file }) => `「${file}」的名称或路径太长，无法复制到「${folder}」，请改短文件名后重试。`,
    },
  },
}

// What a toast says of `message`, a native failure text, met while `doing` (a key of
// SITUATIONS) with `names` ({ folder, file }): { text, path }, where `path` is the folder
// named in the text (a toast may shorten it). A text whose statement or cause is not one
// above stays as it is.
export function explainFailure(message, doing, names = {}) {
  const whole = String(message ?? '')
  const situation = SITUATIONS[doing]
  const explain = situation?.texts[systemCause(whole)]
  if (!explain || !situation.statements.some((statement) => whole.startsWith(statement))) return { text: whole, path: '' }
  const folder = String(names.folder ?? '')
  const text = explain({ folder, file: String(names.file ?? '') })
  return {
    text: whole.includes(KEPT_PART) ? `${text}${KEPT_PART}。` : text,
    path: folder && text.includes(folder) ? folder : '',
  }
}
