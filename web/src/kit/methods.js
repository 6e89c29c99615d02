// The call ids of the bound methods, generated from web/methods.json (the
// same table the program's binding table is generated from):
//   import { AccountService } from './kit/methods.js';
//   call(AccountService.ListServers)
export * from 'tarvo:methods';
