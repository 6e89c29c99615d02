// One wrapper per bound method the interface uses, of the same name and
// arity. Every call goes through the kit's runtime by the generated id;
// a wrapper never cancels its call.
import { call } from '../kit/runtime.js';
import {
  AccountService as Account,
  ReferenceDataService as Reference,
  ServerService as Server,
  SessionService as Session,
  LibraryService as Library,
  ExtensionService as Extension,
} from '../kit/methods.js';

// AccountService
export const BaseURL = () => call(Account.BaseURL);
export const SignedIn = () => call(Account.SignedIn);
export const SetBaseURL = (address) => call(Account.SetBaseURL, address);
export const StartLogin = () => call(Account.StartLogin);
export const PollLogin = (deviceCode) => call(Account.PollLogin, deviceCode);
export const Logout = () => call(Account.Logout);
export const ListServers = () => call(Account.ListServers);

// ReferenceDataService
export const Modulations = () => call(Reference.Modulations);
export const Presets = () => call(Reference.Presets);
export const AntennaTypes = () => call(Reference.AntennaTypes);
export const Version = () => call(Reference.Version);

// ServerService: answers arrive as events, not as results.
export const Connect = (server) => call(Server.Connect, server);
export const Disconnect = () => call(Server.Disconnect);
export const RequestStations = () => call(Server.RequestStations);
export const RequestHealth = () => call(Server.RequestHealth);
export const RequestCoverage = (request) => call(Server.RequestCoverage, request);
export const StartMonitor = (stationUuid) => call(Server.StartMonitor, stationUuid);
export const StopMonitor = (stationUuid) => call(Server.StopMonitor, stationUuid);
export const CatalogList = () => call(Server.CatalogList);
export const CatalogFetch = (entryId) => call(Server.CatalogFetch, entryId);
export const CatalogDelete = (entryId) => call(Server.CatalogDelete, entryId);
export const CatalogUpload = (kind, name, description, tags, files) =>
  call(Server.CatalogUpload, kind, name, description, tags, files);

// SessionService
export const Start = (request) => call(Session.Start, request);
export const Stop = (id) => call(Session.Stop, id);
export const StopAll = () => call(Session.StopAll);
export const ClearFinished = () => call(Session.ClearFinished);
export const LiveEdit = (id, params) => call(Session.LiveEdit, id, params);
export const AutoReconnect = () => call(Session.AutoReconnect);
export const SetAutoReconnect = (on) => call(Session.SetAutoReconnect, on);
export const ListMicrophones = () => call(Session.ListMicrophones);
export const ImportNecDeck = (path) => call(Session.ImportNecDeck, path);

// LibraryService
export const LocalPresets = () => call(Library.LocalPresets);
export const SavePreset = (name, values) => call(Library.SavePreset, name, values);
export const LoadPreset = (name) => call(Library.LoadPreset, name);
export const InstallPreset = (entry, overwrite) => call(Library.InstallPreset, entry, overwrite);
export const InstallExtension = (entry, overwrite) => call(Library.InstallExtension, entry, overwrite);
export const ReadFile = (path) => call(Library.ReadFile, path);
export const ReadDirFiles = (paths) => call(Library.ReadDirFiles, paths);
export const ValidateLua = (source) => call(Library.ValidateLua, source);
export const ListPackages = () => call(Library.ListPackages);
export const ReadPackage = (folder) => call(Library.ReadPackage, folder);
export const CreatePackage = (manifest) => call(Library.CreatePackage, manifest);
export const SavePackage = (folder, manifest) => call(Library.SavePackage, folder, manifest);
export const RemovePackage = (folder) => call(Library.RemovePackage, folder);
export const ReadPackageFile = (folder, path) => call(Library.ReadPackageFile, folder, path);
export const WritePackageFile = (folder, path, content) => call(Library.WritePackageFile, folder, path, content);
export const UnpackExamples = () => call(Library.UnpackExamples);

// ExtensionService
export const LuaModulations = () => call(Extension.LuaModulations);
export const LuaThemes = () => call(Extension.LuaThemes);
export const LuaAddOns = () => call(Extension.LuaAddOns);
export const LuaActions = () => call(Extension.LuaActions);
export const Diagnostics = () => call(Extension.Diagnostics);
export const Reload = () => call(Extension.Reload);
export const SetAddonEnabled = (name, on) => call(Extension.SetAddonEnabled, name, on);
export const SetControl = (owner, controlId, value) => call(Extension.SetControl, owner, controlId, value);
export const RunAction = (name, settings) => call(Extension.RunAction, name, settings);
export const SetMediaInput = (modulation, inputId, path) => call(Extension.SetMediaInput, modulation, inputId, path);
