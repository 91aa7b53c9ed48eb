export { assetStateId, assetStateInputsOf, type AssetStateInputs } from '../common/assetStateId';
