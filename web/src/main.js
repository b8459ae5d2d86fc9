import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router.js'
import './styles/app.css'
import './styles/login.css'
import './styles/updates.css'
import './styles/notices.css'
import './styles/support.css'

// The page's own menus open from their own handlers; the browser's menu never does.
document.addEventListener('contextmenu', (event) => event.preventDefault())

createApp(App).use(createAppRouter()).mount('#app')
