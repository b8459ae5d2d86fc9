// When the cloud's pop-up notice opens by itself. Every mark is per notice id and revision, so
// an edited notice counts as new.

const ONCE_PREFIX = 'palomir-popup-once-'
const DAILY_PREFIX = 'palomir-popup-daily-'
const IGNORE_PREFIX = 'palomir-popup-ignore-'
const MARKED = '1'

const suffixOf = (notice) => `${notice.id}-${notice.revision}`
const twoDigits = (n) => String(n).padStart(2, '0')

export function localDateText(now = new Date()) {
  return `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`
}

// "HH:MM" in minutes after midnight; a part that is not a number counts as 0.
function minutesOf(dailyTime) {
  const [hours = 0, minutes = 0] = String(dailyTime || '00:00')
    .split(':')
    .map((part) => (Number.isFinite(Number(part)) ? Number(part) : 0))
  return hours * 60 + minutes
}

const NAMED_MODES = ['once', 'startup', 'daily']

// A mode the page does not know is shown once: it leaves a mark, so it cannot reopen at
// every poll.
function modeOf(notice) {
  return NAMED_MODES.includes(notice.displayMode) ? notice.displayMode : 'once'
}

export function shouldShowPopup(storage, notice, startup, now = new Date()) {
  const suffix = suffixOf(notice)
  const mode = modeOf(notice)
  if (mode === 'once') return storage.getItem(ONCE_PREFIX + suffix) !== MARKED
  if (mode === 'startup') return Boolean(startup)
  if (storage.getItem(IGNORE_PREFIX + suffix) === MARKED) return false
  if (storage.getItem(DAILY_PREFIX + suffix) === localDateText(now)) return false
  return now.getHours() * 60 + now.getMinutes() >= minutesOf(notice.dailyTime)
}

export function markPopupShown(storage, notice, now = new Date()) {
  const mode = modeOf(notice)
  if (mode === 'once') storage.setItem(ONCE_PREFIX + suffixOf(notice), MARKED)
  else if (mode === 'daily') storage.setItem(DAILY_PREFIX + suffixOf(notice), localDateText(now))
}

export function ignorePopup(storage, notice) {
  storage.setItem(IGNORE_PREFIX + suffixOf(notice), MARKED)
}
