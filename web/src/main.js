import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router.js'

// The page's single stylesheet: every file of styles/, in name order (base.css first; each
// feature's file holds its own rules and its own responsive rules).
import.meta.glob('./styles/*.css', { eager: true })

// The page's own menus open from their own handlers; the browser's menu never does.
document.addEventListener('contextmenu', (event) => event.preventDefault())

createApp(App).use(createAppRouter()).mount('#app')
