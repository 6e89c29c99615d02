import { mount } from 'svelte';
import AppShell from './shell/AppShell.svelte';

mount(AppShell, { target: document.getElementById('app') });
