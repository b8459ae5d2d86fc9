// Dates as the page shows them: in Chinese with the 24-hour clock and two-digit fields, whatever
// the locale the program runs under (under a C locale the engine's own default is English).
// Each place chooses its fields; the formats are built once.
const LOCALE = 'zh-CN'
const CLOCK = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }

const dateTime = new Intl.DateTimeFormat(LOCALE, { year: 'numeric', month: '2-digit', day: '2-digit', ...CLOCK, second: '2-digit' })
const monthDayTime = new Intl.DateTimeFormat(LOCALE, { month: '2-digit', day: '2-digit', ...CLOCK })

// "2026/12/17 17:43:25"
export const dateTimeText = (date) => dateTime.format(date)

// "12/17 17:34"
export const monthDayTimeText = (date) => monthDayTime.format(date)
